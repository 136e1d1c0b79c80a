/*
 * Turns recent segments into a published summary. The orchestrator and two pooled lookups gather
 * an EnhancedSummaryContext, the prompt is built from it and the segments, and the model's trimmed
 * answer is recorded with the publisher. The summary and any changed stage are then posted to the
 * main loop. generateEnhancedSummary drives this path in order, and gatherEnhancedContext blocks
 * on both pool tasks before it assembles the context. The publisher is read for its current stage,
 * written once directly, and written again through the lifetime-guarded closure.
 */
#include "memory/analysis/EnhancedSummaryGenerator.h"

#include <set>

#include "insight/ConversationStage.h"
#include "memory/analysis/SummaryPrompt.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Joins the segment texts with single spaces in their given order; the same joined text feeds both
// the log preview and the orchestrator.
std::string joinedTexts(const std::vector<ConversationSegment>& segments) {
    std::vector<std::string> texts;
    texts.reserve(segments.size());
    for (const auto& segment : segments) texts.push_back(segment.text);
    return Text::joined(texts, " ");
}

// Logs only the first topic and the first entity, in the orchestrator's order; the guards skip
// those lines when a list is empty.
void logContext(const EnhancedSummaryContext& context) {
    Log::print("🎯 [DEBUG ORCHESTRATION OUTPUT] Context gathered:");
    Log::print("   Topics: " + std::to_string(context.topics.size()) +
               " | Entities: " + std::to_string(context.entities.size()));
    Log::print("   Stage: " + caseName(context.conversationStage) +
               " | Objections: " + std::to_string(context.objections.size()));
    if (!context.topics.empty()) {
        Log::print("   Primary topic: '" + context.topics.front().topic + "'");
    }
    if (!context.entities.empty()) {
        const auto& entity = context.entities.front();
        Log::print("   Primary entity: '" + entity.text + "' (" + displayName(entity.type) + ")");
    }
}

// Logs the raw orchestration result, including its overall confidence, which the summary context
// does not carry.
void logGathered(const OrchestrationResult& result) {
    Log::line("🎯", "ORCHESTRATION",
              "Enhanced context gathered in " + NumberText::shortest(result.processingTime) + "s");
    Log::print("   - Topics: " + std::to_string(result.topics.size()) +
               ", Entities: " + std::to_string(result.entities.size()));
    Log::print("   - Stage: " + caseName(result.stage) +
               ", Objections: " + std::to_string(result.objections.size()));
    Log::print("   - Confidence: " + NumberText::fixed(result.confidence, 2));
}

}  // namespace

EnhancedSummaryGenerator::EnhancedSummaryGenerator(SummaryPublisher& publisher,
                                                   IntelligenceOrchestrator& orchestrator,
                                                   AnalysisEngines& engines, OpenAIManager& openAI,
                                                   MainLoop& loop, TaskPool& pool)
    : publisher_(publisher),
      orchestrator_(orchestrator),
      engines_(engines),
      openAI_(openAI),
      loop_(loop),
      pool_(pool) {}

// Context gathering blocks first, so the wall time stamped into the prompt is taken only after
// orchestration and both lookups have finished.
std::string EnhancedSummaryGenerator::generateEnhancedSummary(
    const std::vector<ConversationSegment>& segments, std::uint64_t account) {
    Log::line("🧠", "ENHANCED SUMMARY", "Generating summary with Priority 3-5 intelligence...");
    Log::line("🎯", "DEBUG ORCHESTRATION INPUT",
              "Processing " + std::to_string(segments.size()) + " segments:");
    // Logs at most the first 200 characters of the joined text; the trailing ellipsis is appended
    // even when nothing was cut.
    Log::print("   Combined text: '" + Text::prefix(joinedTexts(segments), 200) + "...'");
    const EnhancedSummaryContext context = gatherEnhancedContext(segments);
    logContext(context);
    const std::string prompt =
        buildEnhancedSummaryPrompt(segments, context, loop_.clock().wallNow());
    Log::line("🧠", "ENHANCED SUMMARY",
              "Using enriched prompt with " + std::to_string(context.topics.size()) + " topics, " +
                  std::to_string(context.objections.size()) +
                  " objections, stage: " + displayName(context.conversationStage));
    // If this throws, none of the steps below run, so the stage log, the record and the UI update
    // are all skipped together.
    const std::string summary = askModel(prompt);
    Log::line("🎯", "DEBUG FINAL SUMMARY", "Generated summary:");
    Log::print("   " + summary);
    Log::line("🎯", "DEBUG FINAL SUMMARY",
              "Summary length: " + std::to_string(Text::characterCount(summary)) + " characters");
    // Published with the orchestrated stage, not with any stage the model may name in its text.
    publish(summary, context.conversationStage, account);
    return summary;
}

// Sends only the custom prompt, with the optional conversation inputs left empty, at normal
// priority and free tier, accounted as a conversation summary under sourceFile; surrounding
// whitespace of the reply is trimmed.
std::string EnhancedSummaryGenerator::askModel(const std::string& prompt) {
    const GPTResponse response = openAI_.analyzeConversationWithCustomPrompt(
        std::nullopt, std::nullopt, prompt, RequestPriority::normal, std::nullopt, UserTier::free,
        APICallType::conversationSummary, sourceFile);
    return Text::trimmed(response.content);
}

void EnhancedSummaryGenerator::publish(const std::string& summary, ConversationStage stage,
                                       std::uint64_t account) {
    // Compares against the publisher's stage as read from this worker thread; the stage log is
    // posted only on a change, and it is queued ahead of the summary.
    if (publisher_.currentConversationStage() != stage) {
        loop_.post([stage] {
            Log::line("🎭", "STAGE UI",
                      "Updated to: " + stageIcon(stage) + " " + displayName(stage));
        });
    }
    // Recorded immediately on this thread, so the record stays even if the lifetime guard later
    // drops the posted UI update.
    publisher_.recordGeneratedSummary(summary, loop_.clock().wallNow(), account);
    // The closure copies summary, stage and account by value because it runs after this call has
    // returned.
    loop_.post(lifetime_.guard([this, summary, stage, account] {
        publisher_.publishSummary(summary, stage, account);
        Log::line("🎯", "DEBUG UI UPDATE",
                  "Updated currentConversationSummary with " +
                      std::to_string(Text::characterCount(summary)) + " characters");
    }));
}

// The orchestration runs on this thread first, and only then are the two pool tasks started, so
// they never overlap with it.
EnhancedSummaryContext EnhancedSummaryGenerator::gatherEnhancedContext(
    const std::vector<ConversationSegment>& segments) {
    const OrchestrationResult result =
        orchestrator_.orchestrateIntelligence(joinedTexts(segments), segments);
    // The two lookups run side by side; each task holds its own copy of the segments.
    auto personalization =
        pool_.run([this, segments] { return getPersonalizationContext(segments); });
    auto insights = pool_.run([this, segments] { return getScreenInsights(segments); });
    // The aggregate follows EnhancedSummaryContext's field order; each get() waits for its task,
    // so the context exists only after both lookups finish.
    EnhancedSummaryContext context{result.topics, result.entities,         result.objections,
                                   result.stage,  result.stageTransitions, personalization.get(),
                                   insights.get()};
    logGathered(result);
    return context;
}

std::optional<PersonalizationContext> EnhancedSummaryGenerator::getPersonalizationContext(
    const std::vector<ConversationSegment>& segments) {
    // Without a coaching profile no context is built, even when segments name speakers.
    if (!engines_.personalization.hasUserCoachingProfile()) return std::nullopt;
    PersonalizationContext context;
    // A set keeps each speaker once and sorted, e.g. speakers B, A, B give participants [A, B];
    // segments with no speaker add nothing.
    std::set<std::string> participants;
    context.conversation = segments;
    for (const auto& segment : segments) {
        if (segment.speaker) participants.insert(*segment.speaker);
    }
    // The personalisation engine is tuned for discovery whatever the stage.
    context.currentStage = "discovery";
    context.participants.assign(participants.begin(), participants.end());
    context.timeContext = loop_.clock().wallNow();
    return context;
}

// Takes the screen engine's latest captured screen, unlike the orchestrator, which builds a
// text-only screen from the integrated context.
std::vector<ActionableInsight> EnhancedSummaryGenerator::getScreenInsights(
    const std::vector<ConversationSegment>& segments) {
    const auto screen = engines_.screen.latestScreenData();
    if (!screen) return {};
    return engines_.screen.generateScreenInsights(*screen, segments);
}

}  // namespace velko
