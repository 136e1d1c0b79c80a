/*
 * Maps user tiers to and from their text names.
 */
#include "llm/UserTier.h"

#include "llm/RawValue.h"

namespace velko {

std::string_view rawValue(UserTier tier) {
    switch (tier) {
        case UserTier::free: return "free";
        case UserTier::pro: return "pro";
        case UserTier::enterprise: return "enterprise";
    }
    // Reached only for a value outside the three enumerators, which falls back to "free".
    return "free";
}

std::optional<UserTier> userTierFromRawValue(std::string_view raw) {
    return caseWithRawValue(allUserTiers, raw);
}

}  // namespace velko
