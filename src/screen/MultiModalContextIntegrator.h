#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "insight/AnalysisEngines.h"
#include "llm/PipelineTiming.h"
#include "memory/analysis/ContextCacheManager.h"
#include "platform/BackgroundJobs.h"
#include "platform/Generation.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/Subscription.h"
#include "platform/TaskPool.h"
#include "platform/screen/TextRecognizer.h"
#include "screen/MultiModalRules.h"

namespace velko::screen {

// An actionable insight as the panel shows it, without its suggested action.
struct ContextualInsight {
    InsightType type = InsightType::screenConversationAlignment;
    std::string message;
    double confidence = 0;
    std::string screenReference;
    std::string conversationReference;
    bool operator==(const ContextualInsight&) const = default;
};

struct IntegrationMetrics {
    int totalIntegrations = 0;
    double totalExecutionTime = 0;  // seconds
    double averageExecutionTime = 0;
    int slowIntegrations = 0;
};

// Relates what is on the screen to what is being said: reads the text of each new capture once,
// classifies it, links it to the recent conversation, and publishes the insights and a
// screen-aware suggestion. Runs on each new capture, on each change of the conversation topics
// and whenever the memory or the action context ask.
//
// Threads: the integration itself runs on the calling thread (a pool worker; the recognition
// blocks), one at a time; published state changes on the main loop.
class MultiModalContextIntegrator final : public velko::MultiModalContextIntegrator {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        TextRecognizer& recognizer;
        ContextCacheManager& cache;
        PipelineTiming& timing;
        // The signed-in user's current conversation, oldest first; thread-safe, never throws.
        std::function<std::vector<ConversationSegment>()> recentConversation;
    };

    static constexpr double contextWindowDuration = 30.0;
    static constexpr double performanceTarget = 2.5;
    static constexpr double integrationTimeout = 3.0;

    explicit MultiModalContextIntegrator(Dependencies dependencies);
    ~MultiModalContextIntegrator() override;
    MultiModalContextIntegrator(const MultiModalContextIntegrator&) = delete;
    MultiModalContextIntegrator& operator=(const MultiModalContextIntegrator&) = delete;

    // Follows the captures and the topics from now on (main loop; once).
    void setupIntegration(const Published<std::optional<ScreenData>>& latestScreenData,
                          const Published<std::vector<std::string>>& conversationTopics);

    // Blocks (call it on the pool). Nothing while another integration runs, or without a capture
    // whose analysis is fresh.
    std::optional<MultiModalContext> integrateMultiModalContext() override;
    std::vector<ActionableInsight> generateScreenInsights(
        const ScreenData& screen, const std::vector<ConversationSegment>& recent) override;
    // The latest capture; with its recognised text while its analysis is fresh.
    std::optional<ScreenData> latestScreenData() override;

    const Published<std::vector<ContextualInsight>>& contextualInsights() const {
        return contextualInsights_;
    }
    const Published<std::vector<MultiModalSuggestion>>& multiModalSuggestions() const {
        return suggestions_;
    }
    IntegrationMetrics integrationMetrics() const;
    void recordIntegrationMetrics(double seconds);

    // Waits for the integrations the triggers started (tests).
    void waitUntilIdle() const { jobs_.waitUntilDone(); }
    // Follows nothing more and waits for the integrations under way (before what they read goes).
    void stop();
    // Main loop. The user left: their screen and the insights and suggestion that quote their
    // words are forgotten, as when built; an integration under way publishes nothing.
    void clearConversationContext();

private:
    struct Analysis {
        std::string screenHash;
        ScreenContentAnalysis content;
        TimePoint madeAt;
    };
    // What the integrator saw of the signed-in user's screen; forgotten as a whole when they
    // leave.
    struct Seen {
        std::optional<ScreenData> screen;
        std::optional<std::string> processedHash;
        std::optional<Analysis> analysis;
    };

    std::optional<MultiModalContext> integrate();
    std::optional<MultiModalContext> integrateWith(const ScreenContentAnalysis& analysis,
                                                   TimePoint started, Generation::Number clears);
    std::optional<ScreenContentAnalysis> analyzeScreenContent(Generation::Number clears);
    ScreenContentAnalysis extractTextFromScreen(const ScreenData& screen);
    std::optional<Analysis> freshAnalysis() const;
    std::vector<ConversationSegment> recentWindow() const;
    void updateContextualInsights(const MultiModalContext& context, Generation::Number clears);
    void loadCoachingPreferences(const MultiModalContext& context, Generation::Number clears);
    void startIntegration();
    double secondsSince(TimePoint started) const;

    MainLoop& loop_;
    TaskPool& pool_;
    TextRecognizer& recognizer_;
    ContextCacheManager& cache_;
    PipelineTiming& timing_;
    std::function<std::vector<ConversationSegment>()> recentConversation_;

    Published<std::vector<ContextualInsight>> contextualInsights_;
    Published<std::vector<MultiModalSuggestion>> suggestions_;

    mutable std::mutex mutex_;
    bool isIntegrating_ = false;
    Seen seen_;
    // Counts the clears, so that an integration begun before one brings nothing back. Moves on
    // under the lock.
    Generation clears_;
    IntegrationMetrics metrics_;

    std::vector<Subscription> subscriptions_;
    BackgroundJobs jobs_;
    Lifetime lifetime_;
};

}  // namespace velko::screen
