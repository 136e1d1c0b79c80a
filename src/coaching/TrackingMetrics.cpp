/*
 * Counts suggestion interactions and moves the counters to and from JSON. One table pairs each
 * JSON key with its counter, so encoding and decoding walk the same six keys and stay in step.
 */
#include "coaching/TrackingMetrics.h"

#include "platform/Json.h"

#include "coaching/StoredRecordFields.h"
#include "llm/JsonFields.h"

namespace velko::coaching {
namespace {

// clang-format off
constexpr std::pair<const char*, std::int64_t TrackingMetrics::*> metricsCounters[] = {
    {"totalSuggestions",     &TrackingMetrics::totalSuggestions},
    {"acceptedSuggestions",  &TrackingMetrics::acceptedSuggestions},
    {"dismissedSuggestions", &TrackingMetrics::dismissedSuggestions},
    {"actedSuggestions",     &TrackingMetrics::actedSuggestions},
    {"ignoredSuggestions",   &TrackingMetrics::ignoredSuggestions},
    {"modifiedSuggestions",  &TrackingMetrics::modifiedSuggestions},
};
// clang-format on

}  // namespace

// The total rises on every call. A value outside the enum's cases reaches no case and raises only
// the total.
void TrackingMetrics::count(SuggestionInteractionType kind) {
    ++totalSuggestions;
    switch (kind) {
        case SuggestionInteractionType::accepted: ++acceptedSuggestions; break;
        case SuggestionInteractionType::dismissed: ++dismissedSuggestions; break;
        case SuggestionInteractionType::ignored: ++ignoredSuggestions; break;
        case SuggestionInteractionType::acted: ++actedSuggestions; break;
        case SuggestionInteractionType::modified: ++modifiedSuggestions; break;
    }
}

nlohmann::json encodeMetrics(const TrackingMetrics& metrics) {
    nlohmann::json json = nlohmann::json::object();
    // Every key in the table is written, including counters that are zero.
    for (const auto& [key, counter] : metricsCounters) json[key] = metrics.*counter;
    return json;
}

std::optional<TrackingMetrics> decodeMetrics(const nlohmann::json& json) {
    try {
        JsonFields::object(json, "TrackingMetrics");
        TrackingMetrics metrics;
        for (const auto& [key, counter] : metricsCounters) {
            // Each of the six keys must be present as a whole number. The first one that is not
            // throws and ends the loop.
            metrics.*counter = StoredRecordFields::wholeNumber(json, key);
        }
        return metrics;
    } catch (const WireDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace velko::coaching
