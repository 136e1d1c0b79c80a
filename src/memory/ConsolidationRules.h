#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"

namespace velko {

// The segment most recently stored or consolidated: what the next one is measured against.
struct StoredSegmentRecord {
    std::string text;
    std::optional<std::string> speaker;
    WallTime timestamp;
    std::string id;
};

// A speaker or other optional text in a log line.
inline std::string orNil(const std::optional<std::string>& value) {
    return value.value_or("nil");
}

// The rules that decide whether a new utterance continues the previous stored segment. Pure,
// apart from their log lines.
namespace consolidation {

// Largest gap between two consolidated segments, with the tolerance for rounding of timestamps.
inline constexpr double window = 8.0;
inline constexpr double tolerance = 0.001;

// |A ∩ B| / |A ∪ B| over the distinct words of each text (exact comparison); 0 when either has
// none.
double wordJaccardSimilarity(const std::string& a, const std::string& b);

// Whether `text` grows, repeats or nearly duplicates `previous`.
bool isIncrementalSpeech(const std::string& text, const std::string& previous);

// Same speaker, within the window (or a negative gap), and incremental speech.
bool shouldConsolidate(const std::string& text, const std::optional<std::string>& speaker,
                       WallTime timestamp, const StoredSegmentRecord& previous);

// Whether a new segment brings something the analysis should see: another speaker, more than
// 20 s since the previous one, or a text that neither extends it nor stays within 10 characters
// of its length. Always true without a previous segment.
bool isSignificantContentChange(const std::string& text, const std::optional<std::string>& speaker,
                                const std::optional<StoredSegmentRecord>& previous, WallTime now);

}  // namespace consolidation
}  // namespace velko
