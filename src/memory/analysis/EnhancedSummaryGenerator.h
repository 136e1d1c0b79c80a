#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "insight/AnalysisEngines.h"
#include "llm/OpenAIManager.h"
#include "memory/analysis/EnhancedSummaryContext.h"
#include "memory/analysis/IntelligenceOrchestrator.h"
#include "memory/analysis/SummaryPublisher.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/TaskPool.h"

namespace velko {

// The context store's one language-model call: orchestrates the engines over the recent
// segments, builds the five-bullet prompt, asks the model and publishes its answer as the summary
// with the orchestrated stage.
class EnhancedSummaryGenerator {
public:
    // The name the calls are accounted under.
    static constexpr const char* sourceFile = "ConversationContextStore";

    EnhancedSummaryGenerator(SummaryPublisher& publisher, IntelligenceOrchestrator& orchestrator,
                             AnalysisEngines& engines, OpenAIManager& openAI, MainLoop& loop,
                             TaskPool& pool);

    // Blocks (call it from a pool worker). Throws the language-model client's error, and then
    // publishes and records nothing. On success the summary and a changed stage are posted to the
    // main loop, stage first, before this returns. Never call it without segments: the store
    // answers "No recent conversation activity" itself. `account` is the publisher's number the
    // segments were read under: the store drops the summary if that user has left, or that
    // conversation session has ended, meanwhile.
    std::string generateEnhancedSummary(const std::vector<ConversationSegment>& segments,
                                        std::uint64_t account);

    // The orchestration with the personalisation and the latest screen's insights. Never fails.
    EnhancedSummaryContext gatherEnhancedContext(const std::vector<ConversationSegment>& segments);
    // None without a coaching profile.
    std::optional<PersonalizationContext> getPersonalizationContext(
        const std::vector<ConversationSegment>& segments);
    // The latest screen's insights; none without a screen.
    std::vector<ActionableInsight> getScreenInsights(
        const std::vector<ConversationSegment>& segments);

private:
    std::string askModel(const std::string& prompt);
    void publish(const std::string& summary, ConversationStage stage, std::uint64_t account);

    SummaryPublisher& publisher_;
    IntelligenceOrchestrator& orchestrator_;
    AnalysisEngines& engines_;
    OpenAIManager& openAI_;
    MainLoop& loop_;
    TaskPool& pool_;
    // A summary that lands after the services went (a sign-out, a quit) is dropped.
    Lifetime lifetime_;
};

}  // namespace velko
