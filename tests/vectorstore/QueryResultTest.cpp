/*
 * Checks how a query answer in JSON is decoded into a QueryResult and then turned into
 * ConversationSegments, along with how single tag values are rendered as text and which segment
 * timestamps are accepted. The parse helper always decodes first and then parses with a fixed read
 * time, so a decode error throws before parsing starts. Segments that lack a usable timestamp can
 * then be compared against that one read time. LogCapture records the log lines, so tests can
 * check the warnings given on each fallback.
 */
#include "vectorstore/QueryResult.h"

#include <gtest/gtest.h>

#include "platform/Json.h"

#include "platform/text/Dates.h"
#include "support/LogCapture.h"

namespace velko::test {
namespace {

using Json = nlohmann::json;

// Fixed read time given to parseQueryResult; segments with a missing, fractional-second or
// unreadable timestamp are expected to carry exactly this value.
const WallTime readTime = WallTime{std::chrono::seconds(1767603600)};

std::vector<ConversationSegment> parse(const std::string& answer) {
    return parseQueryResult(QueryResult::decode(Json::parse(answer)), readTime);
}

TEST(FlexibleValue, RendersEveryJsonKindAsTagText) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"("plain")", "plain"},
        {"42", "42"},
        {"-7", "-7"},
        {"1.5", "1.5"},
        {"12.0", "12.0"},
        {"0.00001", "1e-05"},
        {"1e16", "1e+16"},
        {"true", "true"},
        {"false", "false"},
        {"null", "<null>"},
        {"[1, 2]", "unknown"},
        {R"({"a": 1})", "unknown"},
        {"18446744073709551615", "1.8446744073709552e+19"},
    };
    // Integers keep their integer form and fractional values keep a decimal point ("12.0"), while
    // very small or large ones switch to exponent form. Null renders as "<null>", and arrays and
    // objects as "unknown". The largest unsigned 64-bit value renders as the double
    // 1.8446744073709552e+19.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(FlexibleValue::fromJson(Json::parse(c.json)).text(), c.text);
    }
}

TEST(QueryResult, DecodingFailsOnlyForUnreadableIdsDocumentsOrDistances) {
    // Each answer is bad in one way: ids are absent, an id is not a string, a document is null, or
    // a distance is not a number.
    const char* failing[] = {
        R"({"documents": []})",
        R"({"ids": [1], "documents": ["a"]})",
        R"({"ids": ["a"], "documents": [null]})",
        R"({"ids": ["a"], "documents": ["a"], "distances": ["far"]})",
    };
    for (const char* answer : failing) {
        SCOPED_TRACE(answer);
        EXPECT_ANY_THROW(QueryResult::decode(Json::parse(answer)));
    }
    // A null "uris" field does not stop decoding, and distances come back as floats.
    const auto result = QueryResult::decode(
        Json::parse(R"({"ids": ["a"], "documents": ["x"], "distances": [0.25], "uris": null})"));
    EXPECT_EQ(result.distances, std::vector<float>{0.25f});
}

TEST(QueryResult, UnreadableMetadatasGiveEmptyTagsSpeakerlessSegmentsAtReadTime) {
    // Null metadatas, absent metadatas, a null entry and an entry that is an array all take the
    // same path: a decode warning, then empty metadata.
    const char* answers[] = {
        R"({"ids": ["a"], "documents": ["hello"], "metadatas": null})",
        R"({"ids": ["a"], "documents": ["hello"]})",
        R"({"ids": ["a"], "documents": ["hello"], "metadatas": [null]})",
        R"({"ids": ["a"], "documents": ["hello"], "metadatas": [[1]]})",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        // A fresh capture in each pass makes every case produce both expected log lines by itself.
        LogCapture log;
        const auto segments = parse(answer);
        EXPECT_TRUE(log.contains("⚠️ [ChromaDB] Could not decode metadatas, using nil"));
        EXPECT_TRUE(log.contains("🔍 [ChromaDB] No metadata found, using empty metadata"));
        ASSERT_EQ(segments.size(), 1U);
        EXPECT_TRUE(segments[0].metadata.empty());
        EXPECT_FALSE(segments[0].speaker);
        EXPECT_EQ(segments[0].timestamp, readTime);
    }
}

TEST(QueryResult, ParsesSegmentsInServerOrderFromTheirTags) {
    LogCapture log;
    // There are three ids but only two metadatas, so the third segment gets empty metadata and no
    // embedding.
    const auto segments = parse(R"({
        "ids": ["A", "B", "C"],
        "documents": ["first", "second", "third"],
        "metadatas": [
            {"speaker": "You", "timestamp": "2025-01-31T14:05:09Z", "count": 42},
            {"timestamp": "2025-01-31T14:05:09.123Z", "ratio": 1.5, "flag": true, "gone": null}
        ]})");
    ASSERT_EQ(segments.size(), 3U);
    EXPECT_EQ(segments[0].id, "A");
    EXPECT_EQ(segments[0].text, "first");
    EXPECT_EQ(segments[0].speaker, "You");
    EXPECT_EQ(Dates::iso8601(segments[0].timestamp), "2025-01-31T14:05:09Z");
    EXPECT_EQ(segments[0].metadata.at("count"), "42");
    // Fractional seconds are not the form we write: the segment counts as read now.
    EXPECT_EQ(segments[1].timestamp, readTime);
    // Every tag is kept as text, including the timestamp that was rejected and the null "gone"
    // tag.
    EXPECT_EQ(segments[1].metadata, (SegmentMetadata{{"timestamp", "2025-01-31T14:05:09.123Z"},
                                                     {"ratio", "1.5"},
                                                     {"flag", "true"},
                                                     {"gone", "<null>"}}));
    EXPECT_TRUE(segments[2].metadata.empty());
    EXPECT_FALSE(segments[2].embedding);
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Parsed segment: first..."));
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Successfully parsed 3 segments"));
}

// A mismatch between ids and documents gives no segments rather than an exception, and the logged
// line names both lengths.
TEST(QueryResult, EmptyOrMismatchedAnswersGiveNoSegments) {
    LogCapture log;
    EXPECT_TRUE(parse(R"({"ids": [], "documents": []})").empty());
    EXPECT_TRUE(log.contains("🔍 [ChromaDB] No results found in query response"));
    EXPECT_TRUE(log.contains("  - ids.isEmpty: true"));
    EXPECT_TRUE(parse(R"({"ids": ["a", "b"], "documents": ["x"]})").empty());
    EXPECT_TRUE(log.contains("❌ [ChromaDB] Mismatched array lengths: ids=2, documents=1"));
}

// Only whole seconds with a zone are accepted, where the zone is "Z" or a numeric offset.
TEST(QueryResult, SegmentTimestampsNeedWholeSecondsAndAZone) {
    EXPECT_TRUE(parseSegmentTimestamp("2025-01-31T14:05:09Z"));
    EXPECT_TRUE(parseSegmentTimestamp("2025-01-31T16:05:09+02:00"));
    EXPECT_FALSE(parseSegmentTimestamp("2025-01-31T14:05:09.123Z"));
    EXPECT_FALSE(parseSegmentTimestamp("2025-01-31T14:05:09"));
    EXPECT_FALSE(parseSegmentTimestamp("yesterday"));
}

}  // namespace
}  // namespace velko::test
