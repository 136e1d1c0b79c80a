#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko {

// One JSON scalar of a stored record's tags, of whatever kind the server answered.
struct FlexibleValue {
    struct Null {
        bool operator==(const Null&) const = default;
    };
    std::variant<std::string, std::int64_t, double, bool, Null> value;

    // Tries text, integer, floating point, boolean, null, in this order; an array or an object
    // becomes the text "unknown".
    static FlexibleValue fromJson(const nlohmann::json& json);
    // Text as is, numbers in their shortest form (12.0, 1e-05), true/false, "<null>".
    std::string text() const;
};

// The answer of the record fetch ("/get").
struct QueryResult {
    std::vector<std::string> ids;
    std::optional<std::vector<float>> distances;
    // Each record's tags as text (FlexibleValue::text).
    std::optional<std::vector<SegmentMetadata>> metadatas;
    std::vector<std::string> documents;

    // Throws when "ids" or "documents" is missing or not an array of strings, or "distances" is
    // present but not an array of numbers. Unreadable "metadatas" only log a warning. The texts
    // are moved out of `json`, not copied: a read of the session brings back dozens of records.
    static QueryResult decode(nlohmann::json json);
};

// Turns a fetch answer into segments, in server order; never fails. Segments whose tags carry
// no readable "timestamp" (whole seconds, zone required) get `now`.
std::vector<ConversationSegment> parseQueryResult(QueryResult result, WallTime now);

// A "timestamp" tag as the client writes it: ISO 8601, whole seconds, with a zone.
std::optional<WallTime> parseSegmentTimestamp(std::string_view text);

}  // namespace velko
