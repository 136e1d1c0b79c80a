/*
 * Builds the language-model prompt for the five-bullet summary. Segments are put in time order and
 * written out as "speaker: text" lines, followed by one optional hint line each: first entity,
 * first topic, the most-mentioned topic with its speakers, words new in the last 180 seconds, and
 * the latest open question or pending decision, then the fixed instructions. Each hint helper
 * returns an empty string when it has nothing, and both the input and the finished prompt are
 * logged.
 */
#include "memory/analysis/SummaryPrompt.h"

#include <algorithm>
#include <map>
#include <set>

#include "model/ConversationParties.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Matches the "in last 3 minutes" wording of the RECENT SHIFT line.
constexpr Duration recentShiftWindow = std::chrono::seconds(180);
// Only the last 10 segments are searched for an open question or decision.
constexpr size_t openQuestionWindow = 10;

constexpr const char* promptHead =
    "Generate EXACTLY 5 meeting intelligence bullets using the data provided.\n\n"
    "CONVERSATION HISTORY:\n";
// The second instruction's two trailing spaces are part of the prompt the model was tuned on.
constexpr const char* promptInstructions =
    "\n\nGenerate exactly 5 bullets (10-12 words each):\n"
    "1. PRIMARY ENTITY + ACTION: Key participant and their current focus\n"
    "2. TOPIC EVOLUTION: How main topic is progressing/trending  \n"
    "3. KEY DISCUSSION POINT: Most discussed topic with speaker attribution\n"
    "4. RECENT DEVELOPMENT: What changed in last 2-3 minutes of conversation\n"
    "5. NEXT CONSIDERATION: Open question or pending decision from dialogue\n\n"
    "Format: • [10-12 words of meeting intelligence]";

// Callers pass "Unknown" for the transcript and "unknown" for the hint lines and logs.
std::string speakerOr(const ConversationSegment& segment, const char* fallback) {
    return segment.speaker.value_or(fallback);
}

// Joins the group's texts and splits on whitespace, so punctuation stays on words: "price," and
// "price" are different words.
std::vector<std::string> lowercasedWords(const std::vector<const ConversationSegment*>& group) {
    std::vector<std::string> texts;
    for (const auto* segment : group) texts.push_back(segment->text);
    return Text::words(Text::lowercased(Text::joined(texts, " ")), CharacterSet::whitespaces);
}

// Only the first entity is used; no entities gives an empty line.
std::string entityLine(const EnhancedSummaryContext& context) {
    if (context.entities.empty()) return "";
    const auto& entity = context.entities.front();
    return "\nPRIMARY ENTITY: " + entity.text + " (" + entityIcon(entity.type) + " " +
           displayName(entity.type) + ")";
}

std::string topicLine(const EnhancedSummaryContext& context) {
    if (context.topics.empty()) return "";
    const auto& topic = context.topics.front();
    return "\nTOPIC EVOLUTION: \"" + topic.topic +
           "\" (importance: " + NumberText::fixed(topic.importance, 1) + ")";
}

void logInput(const std::vector<ConversationSegment>& segments, const std::string& history,
              const EnhancedSummaryContext& context) {
    Log::print("🎯 [DEBUG PROMPT BUILD] Building enhanced summary prompt:");
    Log::print("   Input segments: " + std::to_string(segments.size()));
    // At most the first three segments, each cut to 80 characters; the "..." is appended even to
    // shorter texts.
    for (size_t i = 0; i < std::min<size_t>(3, segments.size()); ++i) {
        Log::print("   [" + std::to_string(i) + "] " + speakerOr(segments[i], "unknown") + ": '" +
                   Text::prefix(segments[i].text, 80) + "...'");
    }
    Log::print("   Conversation history length: " + std::to_string(Text::characterCount(history)) +
               " chars");
    Log::print("   History content: '" + Text::prefix(history, 200) + "...'");
    Log::print("   Enhanced context - Topics: " + std::to_string(context.topics.size()) +
               ", Entities: " + std::to_string(context.entities.size()) +
               ", Objections: " + std::to_string(context.objections.size()));
}

void logPrompt(const std::string& prompt, const std::string& history) {
    Log::print("🎯 [DEBUG FINAL PROMPT] Sending to OpenAI (length: " +
               std::to_string(Text::characterCount(prompt)) + " chars):");
    Log::print("   First 300 chars: '" + Text::prefix(prompt, 300) + "...'");
    if (history.empty()) Log::print("   ⚠️ WARNING: Empty conversation history!");
}

}  // namespace

// One "speaker: text" line per segment, joined with newlines, with no trailing newline.
std::string formatTranscriptLines(const std::vector<ConversationSegment>& segments) {
    std::vector<std::string> lines;
    lines.reserve(segments.size());
    for (const auto& segment : segments) {
        lines.push_back(speakerOr(segment, "Unknown") + ": " + segment.text);
    }
    return Text::joined(lines, "\n");
}

// Counts segments, not occurrences, that mention each topic, and records speakers in first-mention
// order. Example: topics pricing and support; A "Pricing?", B "pricing and support", A "support"
// gives 2 and 2; max_element keeps the first maximum, so pricing wins, discussed by A and B (2
// mentions).
std::string describeKeyDiscussion(const std::vector<ConversationSegment>& segments,
                                  const std::vector<TopicImportance>& topics) {
    struct Mentions {
        int count = 0;
        std::vector<std::string> speakers;  // distinct, in order of first mention
    };
    std::vector<Mentions> mentions(topics.size());
    for (const auto& segment : segments) {
        const std::string text = Text::lowercased(segment.text);
        const std::string speaker = speakerOr(segment, "unknown");
        for (size_t i = 0; i < topics.size(); ++i) {
            if (text.find(Text::lowercased(topics[i].topic)) == std::string::npos) continue;
            ++mentions[i].count;
            auto& speakers = mentions[i].speakers;
            if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end()) {
                speakers.push_back(speaker);
            }
        }
    }
    const auto top =
        std::max_element(mentions.begin(), mentions.end(),
                         [](const Mentions& a, const Mentions& b) { return a.count < b.count; });
    // No topics leaves `mentions` empty and `top` at end; no mention at all also gives no line.
    if (top == mentions.end() || top->count == 0) return "";
    // At most two speakers are named; std::ssize gives a signed count to match the iterator
    // offset.
    const std::vector<std::string> two(
        top->speakers.begin(),
        top->speakers.begin() + std::min<std::ptrdiff_t>(2, std::ssize(top->speakers)));
    return "\nKEY DISCUSSION: \"" + topics[static_cast<size_t>(top - mentions.begin())].topic +
           "\" discussed by " + Text::joined(two, " and ") + " (" + std::to_string(top->count) +
           " mentions)";
}

std::string describeRecentShift(const std::vector<ConversationSegment>& segments, WallTime now) {
    // A timestamp exactly at the cutoff counts as recent. Both halves must be non-empty, since a
    // shift needs something earlier to compare against.
    const WallTime cutoff = now - recentShiftWindow;
    std::vector<const ConversationSegment*> recent;
    std::vector<const ConversationSegment*> older;
    for (const auto& segment : segments) {
        (segment.timestamp >= cutoff ? recent : older).push_back(&segment);
    }
    if (recent.empty() || older.empty()) return "";
    const auto olderWords = lowercasedWords(older);
    const std::set<std::string> said(olderWords.begin(), olderWords.end());
    std::vector<std::string> fresh;
    // Up to three recent words absent from all older segments, in the order first said and without
    // repeats. Example: older "we discussed pricing", recent "security review pricing" gives
    // security, review.
    for (auto& word : lowercasedWords(recent)) {
        if (fresh.size() == 3) break;
        if (!said.contains(word) && std::find(fresh.begin(), fresh.end(), word) == fresh.end()) {
            fresh.push_back(std::move(word));
        }
    }
    if (fresh.empty()) return "";
    return "\nRECENT SHIFT: New focus on " + Text::joined(fresh, ", ") + " in last 3 minutes";
}

std::string describeOpenQuestion(const std::vector<ConversationSegment>& segments) {
    // With 12 segments the scan starts at index 2; with 10 or fewer, at 0.
    const size_t first =
        segments.size() > openQuestionWindow ? segments.size() - openQuestionWindow : 0;
    std::string question;
    std::string decision;
    for (size_t i = first; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        const std::string lower = Text::lowercased(segment.text);
        const std::string excerpt = Text::prefix(segment.text, 50) + "...";
        // Later segments overwrite earlier matches, so the most recent question and decision win;
        // any '?' counts, even mid-sentence.
        if (segment.text.find('?') != std::string::npos ||
            lower.find("what if") != std::string::npos ||
            lower.find("should we") != std::string::npos ||
            lower.find("can we") != std::string::npos) {
            question = speakerOr(segment, "unknown") + ": " + excerpt;
        }
        if (lower.find("need to decide") != std::string::npos ||
            lower.find("let's think about") != std::string::npos ||
            lower.find("consider") != std::string::npos ||
            lower.find("option") != std::string::npos) {
            decision = excerpt;
        }
    }
    // A question takes precedence; a decision is shown only when no question was found.
    if (!question.empty()) return "\nOPEN QUESTION: " + question;
    if (!decision.empty()) return "\nPENDING DECISION: " + decision;
    return "";
}

std::string buildEnhancedSummaryPrompt(const std::vector<ConversationSegment>& weighted,
                                       const EnhancedSummaryContext& context, WallTime now) {
    // The memory hands them most useful first; the model reads the conversation as it was said.
    const auto segments = inTimeOrder(weighted);
    const std::string history = formatTranscriptLines(segments);
    logInput(segments, history, context);
    // Each hint sits between literal newlines and also starts with its own, so a missing hint
    // still leaves its blank lines and the layout stays fixed.
    const std::string prompt = promptHead + history + "\n" + entityLine(context) + "\n" +
                               topicLine(context) + "\n" +
                               describeKeyDiscussion(segments, context.topics) + "\n" +
                               describeRecentShift(segments, now) + "\n" +
                               describeOpenQuestion(segments) + promptInstructions;
    logPrompt(prompt, history);
    return prompt;
}

}  // namespace velko
