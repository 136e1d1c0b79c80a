#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velko {

// The user's tier as the caller of an accounted call passes it; only carried into the records
// and the usage report.
enum class UserTier { free, pro, enterprise };

inline constexpr std::array allUserTiers{UserTier::free, UserTier::pro, UserTier::enterprise};

// "free", "pro", "enterprise".
std::string_view rawValue(UserTier tier);
std::optional<UserTier> userTierFromRawValue(std::string_view raw);

}  // namespace velko
