/*
 * Builds coaching suggestions for a stage out of fixed per-stage texts. stageTexts picks a stage's
 * guidance, questions, actions and quick tip, and fills the other party's pronouns into the
 * guidance. Each generate function takes one of those parts and passes it through suggestion(),
 * which adds a fresh random id, the shared context relevance, and the confidence and priority
 * chosen by the caller. Guidance and questions are built for the other party of the given
 * segments. Actions and tips use a default Addressee, because their texts never mention anyone.
 * extractActionableSteps pulls step-like lines out of free text.
 */
#include "analysis/stages/StageCoachingSuggestions.h"

#include <cctype>

#include "model/Addressee.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::stages {
namespace {

using S = ConversationStage;
using SuggestionType = StageCoachingSuggestion::SuggestionType;
using Priority = CoachingSuggestionPriority;

// Every suggestion built here gets this relevance, whatever its stage or type.
constexpr float contextRelevance = 0.8F;

// The built-in texts of a stage, speaking of `who`.
struct StageTexts {
    std::string guidance;
    std::vector<std::string> questions;
    std::vector<std::string> actions;
    std::string quickTip;
};

// Only the guidance line uses `who`; the questions, actions and quick tip are the same for every
// addressee.
StageTexts stageTexts(ConversationStage stage, const Addressee& who) {
    switch (stage) {
        case S::introduction:
            return {"Learn more about " + who.possessive + " role and company background",
                    {"What's your role at " + who.possessive + " company?",
                     "What brings you to this conversation today?"},
                    {"Build rapport", "Find common ground", "Set agenda"},
                    "Focus on building rapport and understanding their background"};
        case S::discovery:
            return {"Dive deeper into " + who.possessive + " specific challenges and requirements",
                    {"What are your biggest challenges right now?",
                     "How are you currently handling this?"},
                    {"Ask open questions", "Listen actively", "Identify needs"},
                    "Ask about their main challenges and pain points"};
        case S::presentation:
            return {"Show " + who.object + " how your solution addresses their stated needs",
                    {"Does this address your main concern?",
                     "How do you see this fitting into your workflow?"},
                    {"Stay relevant", "Use examples", "Check understanding"},
                    "Demonstrate features that directly address their needs"};
        case S::objectionHandling:
            return {"Address " + who.possessive + " concerns with empathy and specific examples",
                    {"What specific concerns do you have?",
                     "What would need to change for this to work?"},
                    {"Listen completely", "Clarify concerns", "Address specifically"},
                    "Listen carefully and acknowledge their concerns before responding"};
        case S::closing:
            return {"Guide " + who.object + " toward a clear decision and next steps",
                    {"What are your thoughts so far?", "What would be a good next step?"},
                    {"Summarize benefits", "Confirm agreement", "Define next steps"},
                    "Summarize the value and discuss clear next steps"};
        // A named party takes the singular "has"; any other addressee takes "have".
        case S::followUp:
            return {"Ensure " + who.subject + (who.named ? " has" : " have") +
                        " everything needed to move forward",
                    {"Do you need any additional information?", "When should we reconnect?"},
                    {"Honor commitments", "Add value", "Maintain connection"},
                    "Confirm commitments made and schedule the next interaction"};
    }
    // Reached only when `stage` holds a value outside the enumerators; such a stage gets the
    // discovery texts.
    return stageTexts(S::discovery, who);
}

// The braced initializer must follow StageCoachingSuggestion's field order: id, stage, type,
// title, content, steps, confidence, priority, context relevance, timestamp.
StageCoachingSuggestion suggestion(ConversationStage stage, SuggestionType type, std::string title,
                                   std::string content, std::vector<std::string> steps,
                                   float confidence, Priority priority, WallTime now) {
    return {Uuid::random(),   stage,      type,     std::move(title), std::move(content),
            std::move(steps), confidence, priority, contextRelevance, now};
}

// Accepts one or more leading digits directly followed by a period: "12. Call back" matches, but
// "12", ".5" and "1) Call" do not. The check `digits < line.size()` keeps `line[digits]` in range,
// and the unsigned char cast keeps isdigit defined for bytes above 127.
bool isNumberedStep(const std::string& line) {
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) {
        ++digits;
    }
    return digits > 0 && digits < line.size() && line[digits] == '.';
}

// The bullet and dash tests are exact byte prefixes. The word prefixes are tested on a lowercased
// copy, so "Ask:" and "FOCUS ON:" also count.
bool isStepLine(const std::string& line) {
    if (isNumberedStep(line) || line.starts_with("•") || line.starts_with("-")) return true;
    const std::string lower = Text::lowercased(line);
    return lower.starts_with("ask:") || lower.starts_with("say:") || lower.starts_with("focus on:");
}

}  // namespace

// A value outside the enumerators falls back to 15, the same as discovery.
std::size_t stageContextSize(ConversationStage stage) {
    switch (stage) {
        case S::introduction: return 5;
        case S::discovery: return 15;
        case S::presentation: return 10;
        case S::objectionHandling: return 20;
        case S::closing: return 12;
        case S::followUp: return 8;
    }
    return 15;
}

// Each line is trimmed before it is tested, so indented bullets count, and the trimmed form is the
// one kept. Empty text, or text with no step lines, gives an empty vector.
std::vector<std::string> extractActionableSteps(const std::string& text) {
    std::vector<std::string> steps;
    for (const auto& piece : Text::split(text, CharacterSet::newlines)) {
        std::string line = Text::trimmed(piece);
        if (!isStepLine(line)) continue;
        steps.push_back(std::move(line));
        // Stops at the third match, so any later step lines are ignored.
        if (steps.size() == 3) break;
    }
    return steps;
}

StageCoachingSuggestion generatePrimaryGuidance(ConversationStage stage,
                                                const std::vector<ConversationSegment>& segments,
                                                WallTime now) {
    std::string content = stageTexts(stage, Addressee::otherPartyOf(segments)).guidance;
    // Steps are taken from `content` before it is moved into the suggestion; moving first would
    // leave nothing to scan.
    auto steps = extractActionableSteps(content);
    return suggestion(stage, SuggestionType::primaryGuidance,
                      stageIcon(stage) + " " + displayName(stage) + " Guidance", std::move(content),
                      std::move(steps), 0.8F, Priority::high, now);
}

StageCoachingSuggestion generateContextualQuestions(
    ConversationStage stage, const std::vector<ConversationSegment>& segments, WallTime now) {
    auto questions = stageTexts(stage, Addressee::otherPartyOf(segments)).questions;
    // For discovery this gives "Consider asking: What are your biggest challenges right now? | How
    // are you currently handling this?". The two questions themselves become the steps.
    std::string content = "Consider asking: " + Text::joined(questions, " | ");
    return suggestion(stage, SuggestionType::contextualQuestions, "❓ Suggested Questions",
                      std::move(content), std::move(questions), 0.8F, Priority::medium, now);
}

StageCoachingSuggestion generateStageActions(ConversationStage stage, WallTime now) {
    auto actions = stageTexts(stage, {}).actions;
    std::string content = "Focus on: " + Text::joined(actions, ", ");
    // Actions carry 0.85 confidence; the other three kinds use 0.8.
    return suggestion(stage, SuggestionType::stageActions, "🎯 " + displayName(stage) + " Actions",
                      std::move(content), std::move(actions), 0.85F, Priority::medium, now);
}

StageCoachingSuggestion generateQuickTip(ConversationStage stage, WallTime now) {
    std::string tip = stageTexts(stage, {}).quickTip;
    // The tip is copied into `steps` before it is moved into the content, so both fields hold the
    // same text.
    std::vector<std::string> steps{tip};
    return suggestion(stage, SuggestionType::quickTip,
                      stageIcon(stage) + " " + displayName(stage) + " Tip", std::move(tip),
                      std::move(steps), 0.8F, Priority::high, now);
}

}  // namespace velko::stages
