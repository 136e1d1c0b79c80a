/*
 * Gives each objection type its lower-case case name and its display name for people and logs.
 * Both functions switch over all seven types.
 */
#include "insight/Objections.h"

namespace velko {

std::string caseName(ObjectionType type) {
    switch (type) {
        case ObjectionType::price: return "price";
        case ObjectionType::timing: return "timing";
        case ObjectionType::competition: return "competition";
        case ObjectionType::authority: return "authority";
        case ObjectionType::need: return "need";
        case ObjectionType::trust: return "trust";
        case ObjectionType::concern: return "concern";
    }
    // Reached only for a value outside the seven cases. It reads as concern, the general type, as
    // the display name's fallback below does.
    return "concern";
}

std::string displayName(ObjectionType type) {
    switch (type) {
        case ObjectionType::price: return "Price/Budget";
        case ObjectionType::timing: return "Timing";
        case ObjectionType::competition: return "Competition";
        case ObjectionType::authority: return "Authority/Decision Making";
        case ObjectionType::need: return "Need/Fit";
        case ObjectionType::trust: return "Trust/Credibility";
        case ObjectionType::concern: return "General Concern";
    }
    return "General Concern";
}

}  // namespace velko
