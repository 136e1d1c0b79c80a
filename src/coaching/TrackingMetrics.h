#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "coaching/CoachingEnums.h"

namespace velko::coaching {

// The suggestion tracker's interaction counters of one user, kept in the settings store under
// "SuggestionTrackingMetrics" and the user's id so that they outlive a restart.
struct TrackingMetrics {
    static constexpr const char* defaultsKey = "SuggestionTrackingMetrics";

    std::int64_t totalSuggestions = 0;  // every interaction, of any kind
    std::int64_t acceptedSuggestions = 0;
    std::int64_t dismissedSuggestions = 0;
    std::int64_t actedSuggestions = 0;
    std::int64_t ignoredSuggestions = 0;
    std::int64_t modifiedSuggestions = 0;

    bool operator==(const TrackingMetrics&) const = default;

    // Counts one interaction of `kind`: the total and the kind's own counter.
    void count(SuggestionInteractionType kind);
};

nlohmann::json encodeMetrics(const TrackingMetrics& metrics);
// All or nothing, like the profile; keys the record does not know are ignored.
std::optional<TrackingMetrics> decodeMetrics(const nlohmann::json& json);

}  // namespace velko::coaching
