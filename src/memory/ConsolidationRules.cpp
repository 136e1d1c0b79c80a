/*
 * Decides, from text, speaker and timestamps, whether a new transcript utterance continues the
 * last stored segment, and separately whether it differs enough to be worth analysing.
 * shouldConsolidate checks speaker equality, then the time window, then isIncrementalSpeech. That
 * function tries, in order, a growing word prefix, repeated occurrences of the previous text,
 * near-duplicate Jaccard similarity and high word overlap, and the first match wins.
 * isSignificantContentChange compares normalized texts by prefix and length along with speaker and
 * gap. The helpers keep no state; each decision writes diagnostic log lines.
 */
#include "memory/ConsolidationRules.h"

#include <algorithm>
#include <set>
#include <vector>

#include "memory/TextComparison.h"
#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko::consolidation {
namespace {

// Seconds since the previous segment beyond which a change counts as significant.
constexpr double significantGap = 20.0;
// Characters of length difference beyond which texts that are not prefixes of each other count as
// different.
constexpr std::size_t significantLengthDifference = 10;
// Similarity that must be strictly exceeded for two texts to count as near-duplicates.
constexpr double nearDuplicateSimilarity = 0.8;
// Share of the previous text's distinct words that, once reached, counts as high overlap.
constexpr double highOverlap = 0.8;

std::string flag(bool value) {
    return value ? "true" : "false";
}
std::string secondsText(double value) {
    return NumberText::shortest(value);
}
// Truncates toward zero, so 0.999 is logged as 99.
int percent(double fraction) {
    return static_cast<int>(fraction * 100);
}

std::set<std::string> wordSet(const std::vector<std::string>& words) {
    return {words.begin(), words.end()};
}

// Both arguments are sets, so each shared word is counted once.
std::size_t commonCount(const std::set<std::string>& a, const std::set<std::string>& b) {
    return static_cast<std::size_t>(
        std::count_if(a.begin(), a.end(), [&](const std::string& w) { return b.contains(w); }));
}

bool isGrowingUtterance(const std::vector<std::string>& words,
                        const std::vector<std::string>& previousWords) {
    // Growing means the previous words are a nonempty, strictly shorter, case-insensitive prefix:
    // ["hello"] against ["Hello","there"] grows, while equal lengths or an empty previous never
    // do.
    if (previousWords.empty() || previousWords.size() >= words.size()) return false;
    return std::equal(previousWords.begin(), previousWords.end(), words.begin(),
                      [](const std::string& a, const std::string& b) {
                          return Text::lowercased(a) == Text::lowercased(b);
                      });
}

// How often `previous` occurs in `text` when it occurs at least twice, else 0.
std::size_t repetitions(const std::string& text, const std::string& previous) {
    // An empty needle would match at every position, and identical texts are not repetition, so
    // both give 0.
    if (previous.empty() || text == previous) return 0;
    std::size_t occurrences = 0;
    // Each search resumes past the previous match, so matches never overlap: "abab" in "abababab"
    // counts 2, not 3.
    for (auto at = text.find(previous); at != std::string::npos;
         at = text.find(previous, at + previous.size())) {
        ++occurrences;
    }
    // A single occurrence is mere containment, so only two or more count.
    return occurrences >= 2 ? occurrences : 0;
}

bool isNearDuplicate(const std::string& text, const std::string& previous) {
    const std::string lowered = Text::lowercased(text);
    const std::string previousLowered = Text::lowercased(previous);
    // Both texts are lowercased first, so this comparison ignores case even though
    // wordJaccardSimilarity itself compares words exactly.
    const double similarity = wordJaccardSimilarity(lowered, previousLowered);
    Log::line("🔍", "SPEECH DETECTION",
              "Text similarity: " + std::to_string(percent(similarity)) + "% between segments");
    Log::print("   Previous: '" + Text::prefix(previous, 100) + "...'");
    Log::print("   New: '" + Text::prefix(text, 100) + "...'");
    // A similarity of exactly 0.8 is not a near-duplicate.
    if (similarity <= nearDuplicateSimilarity) return false;
    Log::line("🔍", "SPEECH DETECTION",
              "Near-duplicate segment detected (similarity: " +
                  std::to_string(percent(similarity)) + "%)");
    return true;
}

bool hasHighWordOverlap(const std::string& text, const std::string& previous) {
    const auto words = wordSet(Text::words(Text::lowercased(text)));
    const auto previousWords = wordSet(Text::words(Text::lowercased(previous)));
    // Divides by the previous text's distinct words only; isIncrementalSpeech calls this only
    // after checking that previous has words. Example: previous "meet on friday then" against "so
    // meet on friday then okay" shares 4 of 4 words, giving 1.0.
    const double overlap = static_cast<double>(commonCount(words, previousWords)) /
                           static_cast<double>(previousWords.size());
    // Unlike the near-duplicate test, exactly 0.8 counts here.
    if (overlap < highOverlap) return false;
    Log::line("🔍", "SPEECH DETECTION",
              "High word overlap pattern (" + std::to_string(percent(overlap)) + "%): '" +
                  previous + "' → '" + text + "'");
    return true;
}

bool isWithinWindow(WallTime previous, WallTime timestamp) {
    const double gap = toSeconds(timestamp - previous);
    // This logged flag uses the bare window; the decision below adds the tolerance, so the log can
    // say false for a gap that still passes.
    const std::string within = flag(gap <= window);
    Log::line("🔍", "CONSOLIDATION DEBUG", "Time gap analysis:");
    Log::print("   Last timestamp: " + Dates::description(previous));
    Log::print("   New timestamp: " + Dates::description(timestamp));
    Log::print("   Time gap: " + secondsText(gap) + "s");
    Log::print("   Consolidation window: " + secondsText(window) + "s");
    Log::print("   timeGap <= consolidationWindow: " + within);
    Log::print("   Raw comparison result: " + secondsText(gap) + " <= " + secondsText(window) +
               " = " + within);
    // A negative gap means the new timestamp precedes the previous one; it is accepted as within
    // the window.
    if (gap < 0) {
        Log::line("⚠️", "CONSOLIDATION",
                  "Negative time gap detected (clock skew): " + secondsText(gap) +
                      "s - treating as consolidation candidate");
        return true;
    }
    // The tolerance absorbs timestamp rounding: with window 8 and tolerance 0.001, a gap of 8.0005
    // s passes and 8.002 s does not.
    const double effective = window + tolerance;
    Log::line("🔍", "CONSOLIDATION", "Robust time check:");
    Log::print("   timeGap (" + secondsText(gap) + ") <= effectiveWindow (" +
               secondsText(effective) + ") = " + flag(gap <= effective));
    if (gap > effective) {
        Log::line("❌", "CONSOLIDATION",
                  "Time gap too large: " + secondsText(gap) + "s > " + secondsText(window) +
                      "s (with tolerance)");
        return false;
    }
    Log::line("✅", "CONSOLIDATION",
              "Time gap within window: " + secondsText(gap) + "s <= " + secondsText(window) + "s");
    return true;
}

}  // namespace

double wordJaccardSimilarity(const std::string& a, const std::string& b) {
    const auto wordsA = wordSet(Text::words(a));
    const auto wordsB = wordSet(Text::words(b));
    // Either side empty gives 0, which also avoids dividing by an empty union.
    if (wordsA.empty() || wordsB.empty()) return 0.0;
    const std::size_t common = commonCount(wordsA, wordsB);
    // The union size is |A|+|B|−common: for {a,b,c} and {b,c,d}, common is 2, so the result is
    // 2/(3+3−2)=0.5.
    return static_cast<double>(common) /
           static_cast<double>(wordsA.size() + wordsB.size() - common);
}

bool isIncrementalSpeech(const std::string& text, const std::string& previous) {
    const auto words = Text::words(text);
    const auto previousWords = Text::words(previous);
    if (isGrowingUtterance(words, previousWords)) {
        Log::line("🔍", "SPEECH DETECTION",
                  "Simple incremental pattern: '" + previous + "' → '" + text + "'");
        return true;
    }
    // Repetition is tested on lowercased texts, so a difference in case does not hide it.
    if (const auto count = repetitions(Text::lowercased(text), Text::lowercased(previous))) {
        Log::line("🔍", "SPEECH DETECTION",
                  "Nested repetition pattern detected (" + std::to_string(count) +
                      " occurrences): '" + previous + "' → '" + text + "'");
        return true;
    }
    // Without previous words, the similarity and overlap tests have nothing to compare, and the
    // overlap ratio would divide by zero.
    if (previousWords.empty()) return false;
    if (isNearDuplicate(text, previous)) return true;
    // Overlap counts only when the new text has more words, so a shorter or equal rewording is not
    // merged on overlap alone.
    if (words.size() <= previousWords.size()) return false;
    return hasHighWordOverlap(text, previous);
}

bool shouldConsolidate(const std::string& text, const std::optional<std::string>& speaker,
                       WallTime timestamp, const StoredSegmentRecord& previous) {
    // Optional comparison: two absent speakers count as the same, while absent and present differ.
    if (speaker != previous.speaker) {
        Log::line(
            "❌", "CONSOLIDATION",
            "Different speakers: '" + orNil(previous.speaker) + "' → '" + orNil(speaker) + "'");
        return false;
    }
    // The window is checked before any text test, so texts too far apart are never compared.
    if (!isWithinWindow(previous.timestamp, timestamp)) return false;
    if (isIncrementalSpeech(text, previous.text)) return true;
    Log::line("❌", "CONSOLIDATION", "Not incremental speech pattern");
    return false;
}

bool isSignificantContentChange(const std::string& text, const std::optional<std::string>& speaker,
                                const std::optional<StoredSegmentRecord>& previous, WallTime now) {
    if (!previous) return true;
    // Unlike shouldConsolidate, an absent speaker and an empty name compare equal here.
    const bool sameSpeaker = speaker.value_or("") == previous->speaker.value_or("");
    const std::string n = normalizeTextForComparison(text);
    const std::string l = normalizeTextForComparison(previous->text);
    // Either text being a prefix of the other counts as incremental, so a shortened
    // re-transcription is also not a change.
    const bool incremental = l.starts_with(n) || n.starts_with(l);
    const bool gapLarge = toSeconds(now - previous->timestamp) > significantGap;
    const std::size_t lengthN = Text::characterCount(n);
    const std::size_t lengthL = Text::characterCount(l);
    // Absolute difference taken without subtracting a larger size_t from a smaller one.
    const std::size_t difference = lengthN > lengthL ? lengthN - lengthL : lengthL - lengthN;
    // Example: normalized texts "hello" and "goodbye everyone here" are not prefixes of each other
    // and differ by 16 characters, so the content counts as different.
    const bool contentDifferent = !incremental && difference > significantLengthDifference;
    // The change is insignificant only when all three hold; any single one makes it significant.
    if (sameSpeaker && !gapLarge && !contentDifferent) return false;
    Log::line("🔍", "CONTENT CHANGE", "Significant change detected:");
    Log::print("   Speaker changed: " + flag(!sameSpeaker));
    Log::print("   Content different: " + flag(contentDifferent));
    Log::print("   Time gap: " + flag(gapLarge));
    return true;
}

}  // namespace velko::consolidation
