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
    return "concern";
}

}  // namespace velko
