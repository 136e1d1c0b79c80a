/*
 * Turns the server's record-fetch JSON into conversation segments. decode moves the id and
 * document texts out of the JSON and reads the distances and tag maps, with each tag value
 * rendered to text through FlexibleValue. parseQueryResult then checks that ids and documents line
 * up and pads or trims the tag maps to one per id. It builds each segment from the entries at the
 * same index, taking the speaker and time from its tags.
 */
#include "vectorstore/QueryResult.h"

#include <limits>

#include "platform/Json.h"

#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/NumberText.h"
#include "vectorstore/LogText.h"

namespace velko {
namespace {

using Json = nlohmann::json;

// The array's texts, moved out of it. Anything else throws as the library's own conversion does.
std::vector<std::string> stringArray(Json& json, const char* key) {
    // at throws when the key is missing; a value that is present but not an array is handed to
    // get, so that it throws the library's own type error.
    Json& array = json.at(key);
    if (!array.is_array()) return array.get<std::vector<std::string>>();
    std::vector<std::string> texts;
    texts.reserve(array.size());
    // get_ref throws for an item that is not a string, so one non-string item fails the whole
    // decode.
    for (Json& item : array) texts.push_back(std::move(item.get_ref<std::string&>()));
    return texts;
}

std::optional<std::vector<float>> distancesOf(const Json& json) {
    const auto it = json.find("distances");
    // A missing key and an explicit null both mean no distances.
    if (it == json.end() || it->is_null()) return std::nullopt;
    return it->get<std::vector<float>>();
}

std::string tagText(Json& value) {
    // String tags are moved out as they are; other kinds go through FlexibleValue, so 3 becomes
    // "3" and true becomes "true".
    if (value.is_string()) return std::move(value.get_ref<std::string&>());
    return FlexibleValue::fromJson(value).text();
}

std::optional<SegmentMetadata> metadataOf(Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    SegmentMetadata metadata;
    // nlohmann::json objects iterate in sorted key order, so each key is placed with the map's end
    // as the hint.
    for (auto& [key, value] : entry.items())
        metadata.emplace_hint(metadata.end(), key, tagText(value));
    return metadata;
}

std::optional<std::vector<SegmentMetadata>> metadatasOf(Json& json) {
    const auto it = json.find("metadatas");
    if (it == json.end() || !it->is_array()) return std::nullopt;
    std::vector<SegmentMetadata> metadatas;
    metadatas.reserve(it->size());
    for (auto& entry : *it) {
        auto metadata = metadataOf(entry);
        // A single entry that is not an object discards the whole list; decode then logs a
        // warning, and every segment gets an empty tag map.
        if (!metadata) return std::nullopt;
        metadatas.push_back(std::move(*metadata));
    }
    return metadatas;
}

// An unsigned value above the int64 maximum fails here and falls through to the double branch of
// fromJson.
bool fitsInt64(const Json& json) {
    if (json.is_number_unsigned()) {
        return json.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
    }
    return json.is_number_integer();
}

void logCounts(const QueryResult& result) {
    Log::line("🔍", "ChromaDB", "Raw result structure:");
    Log::print("  - ids.count: " + std::to_string(result.ids.size()));
    Log::print("  - documents.count: " + std::to_string(result.documents.size()));
    const size_t metadataCount = result.metadatas ? result.metadatas->size() : 0;
    Log::print("  - metadatas?.count: " + std::to_string(metadataCount));
}

// One text map per id: entries beyond the ids are ignored, ids beyond the entries get none.
std::vector<SegmentMetadata> tagMaps(QueryResult& result) {
    std::vector<SegmentMetadata> maps;
    // Without usable tag maps every id still gets an empty map, so parseQueryResult's loop has
    // exactly one map per id.
    if (!result.metadatas || result.metadatas->empty()) {
        Log::line("🔍", "ChromaDB", "No metadata found, using empty metadata");
        maps.resize(result.ids.size());
        return maps;
    }
    maps = std::move(*result.metadatas);
    // For example, 5 ids and 3 maps give 2 trailing empty maps, while 5 ids and 7 maps drop the
    // last 2.
    maps.resize(result.ids.size());
    return maps;
}

ConversationSegment segmentAt(QueryResult& result, SegmentMetadata metadata, size_t i,
                              WallTime now) {
    // The segment starts timed at now and with no speaker; the tags below override these when
    // present. distances are not used.
    ConversationSegment segment{std::move(result.ids[i]),
                                std::move(result.documents[i]),
                                std::nullopt,
                                now,
                                std::move(metadata),
                                std::nullopt};
    if (const auto it = segment.metadata.find("speaker"); it != segment.metadata.end()) {
        segment.speaker = it->second;
    }
    if (const auto it = segment.metadata.find("timestamp"); it != segment.metadata.end()) {
        // A timestamp tag that cannot be parsed, such as one with fractional seconds, also falls
        // back to now.
        segment.timestamp = parseSegmentTimestamp(it->second).value_or(now);
    }
    return segment;
}

}  // namespace

FlexibleValue FlexibleValue::fromJson(const Json& json) {
    if (json.is_string()) return {json.get<std::string>()};
    // Integers are tried before the general number test, so 5 stays an integer and only
    // non-integral or too-large values become double.
    if (fitsInt64(json)) return {json.get<std::int64_t>()};
    if (json.is_number()) return {json.get<double>()};
    if (json.is_boolean()) return {json.get<bool>()};
    if (json.is_null()) return {Null{}};
    return {std::string("unknown")};
}

std::string FlexibleValue::text() const {
    struct Render {
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        std::string operator()(double number) const { return NumberText::shortest(number); }
        std::string operator()(bool flag) const { return flag ? "true" : "false"; }
        std::string operator()(Null) const { return "<null>"; }
    };
    return std::visit(Render{}, value);
}

QueryResult QueryResult::decode(Json json) {
    QueryResult result;
    result.ids = stringArray(json, "ids");
    result.distances = distancesOf(json);
    result.documents = stringArray(json, "documents");
    result.metadatas = metadatasOf(json);
    if (!result.metadatas) Log::line("⚠️", "ChromaDB", "Could not decode metadatas, using nil");
    return result;
}

std::optional<WallTime> parseSegmentTimestamp(std::string_view text) {
    // Any '.' rejects the text, so fractional seconds never parse, whatever the ISO parser would
    // accept.
    if (text.find('.') != std::string_view::npos) return std::nullopt;
    return Dates::parseIso8601(text);
}

std::vector<ConversationSegment> parseQueryResult(QueryResult result, WallTime now) {
    logCounts(result);
    // If either list is empty there are no segments, even when the other list holds entries.
    if (result.ids.empty() || result.documents.empty()) {
        Log::line("🔍", "ChromaDB", "No results found in query response");
        Log::print("  - ids.isEmpty: " + boolText(result.ids.empty()));
        Log::print("  - documents.isEmpty: " + boolText(result.documents.empty()));
        return {};
    }
    if (result.ids.size() != result.documents.size()) {
        Log::line("❌", "ChromaDB",
                  "Mismatched array lengths: ids=" + std::to_string(result.ids.size()) +
                      ", documents=" + std::to_string(result.documents.size()));
        return {};
    }
    Log::line("🔍", "ChromaDB", "Parsing " + std::to_string(result.ids.size()) + " results");
    auto maps = tagMaps(result);
    std::vector<ConversationSegment> segments;
    segments.reserve(maps.size());
    // After tagMaps, maps has exactly ids.size() entries, which the check above made equal to
    // documents.size(), so index i is valid in all three.
    for (size_t i = 0; i < maps.size(); ++i) {
        segments.push_back(segmentAt(result, std::move(maps[i]), i, now));
        Log::line("✅", "ChromaDB", "Parsed segment: " + preview(segments.back().text, 50));
    }
    Log::line("✅", "ChromaDB",
              "Successfully parsed " + std::to_string(segments.size()) + " segments");
    return segments;
}

}  // namespace velko
