#include "screen/MultiModalContextIntegrator.h"

#include <functional>

#include "model/ConversationParties.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"
#include "screen/BitmapScreenImage.h"

namespace velko::screen {

namespace {

constexpr const char* kIntegrationStage = "FastFeedback";

std::string timingId(const char* prefix) {
    return prefix + Text::prefix(Uuid::random(), 8);
}

// Valid within one run only: std::hash is not stable across runs.
std::string generateContextCacheKey(const std::string& screenText,
                                    const std::vector<ConversationSegment>& segments) {
    return std::to_string(std::hash<std::string>{}(screenText)) + joinedSegmentTexts(segments);
}

ContextualInsight contextualInsight(const ActionableInsight& insight) {
    return {insight.type, insight.description, insight.confidence, insight.screenReference,
            insight.conversationReference};
}

}  // namespace

MultiModalContextIntegrator::MultiModalContextIntegrator(Dependencies dependencies)
    : loop_(dependencies.loop),
      pool_(dependencies.pool),
      recognizer_(dependencies.recognizer),
      cache_(dependencies.cache),
      timing_(dependencies.timing),
      recentConversation_(std::move(dependencies.recentConversation)),
      contextualInsights_({}, loop_),
      suggestions_({}, loop_) {}

MultiModalContextIntegrator::~MultiModalContextIntegrator() {
    stop();
}

void MultiModalContextIntegrator::stop() {
    subscriptions_.clear();
    jobs_.waitUntilDone();
}

void MultiModalContextIntegrator::clearConversationContext() {
    {
        std::lock_guard lock(mutex_);
        clears_.advance();
        seen_ = {};
    }
    contextualInsights_.set({});
    suggestions_.set({});
}

void MultiModalContextIntegrator::setupIntegration(
    const Published<std::optional<ScreenData>>& latestScreenData,
    const Published<std::vector<std::string>>& conversationTopics) {
    subscriptions_.push_back(
        latestScreenData.subscribe([this](const std::optional<ScreenData>& screen) {
            if (!screen) return;
            {
                std::lock_guard lock(mutex_);
                seen_.screen = screen;
            }
            startIntegration();
        }));
    subscriptions_.push_back(conversationTopics.subscribe(
        [this](const std::vector<std::string>&) { startIntegration(); }));
    Log::print("🔗 [MULTIMODAL] Integration setup complete");
}

void MultiModalContextIntegrator::startIntegration() {
    jobs_.post(pool_, [this] { integrate(); });
}

std::optional<MultiModalContext> MultiModalContextIntegrator::integrateMultiModalContext() {
    return integrate();
}

std::optional<MultiModalContext> MultiModalContextIntegrator::integrate() {
    {
        std::lock_guard lock(mutex_);
        if (isIntegrating_) {
            Log::print("⚠️ [MULTIMODAL] Integration already in progress - skipping");
            return std::nullopt;
        }
        isIntegrating_ = true;
    }
    const Generation::Number clears = clears_.current();
    const TimePoint started = loop_.clock().now();
    const std::string id = timingId("multimodal-integration-");
    timing_.startTiming(kIntegrationStage, id);
    std::optional<MultiModalContext> result;
    if (secondsSince(started) >= integrationTimeout) {
        Log::print("⚠️ [MULTIMODAL] Integration timeout - aborting");
        recordIntegrationMetrics(secondsSince(started));
    } else if (const auto analysis = analyzeScreenContent(clears)) {
        result = integrateWith(*analysis, started, clears);
    } else {
        Log::print("⚠️ [MULTIMODAL] No screen content available");
        recordIntegrationMetrics(secondsSince(started));
    }
    timing_.endTiming(kIntegrationStage, id);
    std::lock_guard lock(mutex_);
    isIntegrating_ = false;
    return result;
}

std::optional<MultiModalContext> MultiModalContextIntegrator::integrateWith(
    const ScreenContentAnalysis& analysis, TimePoint started, Generation::Number clears) {
    const auto conversation = recentWindow();
    const std::string key = generateContextCacheKey(analysis.text, conversation);
    if (auto cached = cache_.getCachedMultiModalContext(key)) {
        Log::print("💾 [MULTIMODAL] Using cached multi-modal context");
        updateContextualInsights(*cached, clears);
        return cached;
    }
    auto links = findScreenConversationLinks(analysis.text, conversation);
    auto insights = generateActionableInsights(analysis, links);
    const double relevance = calculateContextRelevance(analysis, conversation);
    MultiModalContext context{analysis,         conversation,
                              std::move(links), std::move(insights),
                              relevance,        loop_.clock().wallNow()};
    cache_.cacheMultiModalContext(key, context);
    updateContextualInsights(context, clears);
    loadCoachingPreferences(context, clears);
    const double elapsed = secondsSince(started);
    Log::print("✅ [MULTIMODAL] Integration completed in " + NumberText::shortest(elapsed) + "s");
    recordIntegrationMetrics(elapsed);
    return context;
}

std::optional<ScreenContentAnalysis> MultiModalContextIntegrator::analyzeScreenContent(
    Generation::Number clears) {
    std::optional<ScreenData> screen;
    std::optional<std::string> processed;
    {
        std::lock_guard lock(mutex_);
        if (!clears_.isCurrent(clears)) return std::nullopt;
        screen = seen_.screen;
        processed = seen_.processedHash;
    }
    if (!screen) return std::nullopt;
    const std::string hash = screen->screenHash();
    if (hash == processed) {
        // One capture is read once. Its analysis still serves the memory's and the actions'
        // requests while it is fresh: the integrator's own trigger has usually read it first.
        const auto fresh = freshAnalysis();
        if (fresh && fresh->screenHash == hash) return fresh->content;
        return std::nullopt;
    }
    ScreenContentAnalysis content = extractTextFromScreen(*screen);
    std::lock_guard lock(mutex_);
    // The screen of a user who left while it was read is not kept for the next.
    if (!clears_.isCurrent(clears)) return std::nullopt;
    seen_.processedHash = hash;
    seen_.analysis = Analysis{hash, content, loop_.clock().now()};
    return content;
}

ScreenContentAnalysis MultiModalContextIntegrator::extractTextFromScreen(const ScreenData& screen) {
    std::vector<std::string> lines;
    if (const auto* bitmap = dynamic_cast<const BitmapScreenImage*>(screen.image.get())) {
        try {
            for (const auto& line : recognizer_.recognizeLines(bitmap->bitmap())) {
                std::string trimmed = Text::trimmed(line);
                if (!trimmed.empty()) lines.push_back(std::move(trimmed));
            }
        } catch (const std::exception& error) {
            // A recognition that cannot run reads as an empty screen.
            Log::print("⚠️ [MULTIMODAL] Text recognition failed: " + std::string(error.what()));
            lines.clear();
        }
    }
    return analyzeScreenText(Text::joined(lines, " "), loop_.clock().wallNow());
}

std::optional<MultiModalContextIntegrator::Analysis> MultiModalContextIntegrator::freshAnalysis()
    const {
    std::lock_guard lock(mutex_);
    const auto& analysis = seen_.analysis;
    if (!analysis || secondsSince(analysis->madeAt) > contextWindowDuration) return std::nullopt;
    return analysis;
}

std::vector<ConversationSegment> MultiModalContextIntegrator::recentWindow() const {
    auto segments =
        recentConversation_ ? recentConversation_() : std::vector<ConversationSegment>{};
    const WallTime cutoff =
        loop_.clock().wallNow() - std::chrono::duration_cast<WallTime::duration>(
                                      std::chrono::duration<double>(contextWindowDuration));
    std::erase_if(segments,
                  [cutoff](const auto& segment) { return !(segment.timestamp > cutoff); });
    return segments;
}

void MultiModalContextIntegrator::updateContextualInsights(const MultiModalContext& context,
                                                           Generation::Number clears) {
    std::vector<ContextualInsight> insights;
    for (const auto& insight : context.actionableInsights) {
        insights.push_back(contextualInsight(insight));
    }
    loop_.post(lifetime_.guard([this, clears, insights = std::move(insights)] {
        if (clears_.isCurrent(clears)) contextualInsights_.set(insights);
    }));
}

void MultiModalContextIntegrator::loadCoachingPreferences(const MultiModalContext& context,
                                                          Generation::Number clears) {
    const TimePoint started = loop_.clock().now();
    const std::string id = timingId("multimodal-coaching-");
    timing_.startTiming(kIntegrationStage, id);
    auto suggestion =
        makeMultiModalSuggestion(context.screenContent.text, context.conversationContext);
    loop_.post(lifetime_.guard([this, clears, suggestion = std::move(suggestion)] {
        if (clears_.isCurrent(clears)) suggestions_.set({suggestion});
    }));
    timing_.endTiming(kIntegrationStage, id);
    recordIntegrationMetrics(secondsSince(started));
}

std::vector<ActionableInsight> MultiModalContextIntegrator::generateScreenInsights(
    const ScreenData& screen, const std::vector<ConversationSegment>& recent) {
    return screen::generateScreenInsights(screen, recent);
}

std::optional<ScreenData> MultiModalContextIntegrator::latestScreenData() {
    std::optional<ScreenData> screen;
    {
        std::lock_guard lock(mutex_);
        screen = seen_.screen;
    }
    if (!screen || screen->extractedText) return screen;
    if (const auto fresh = freshAnalysis(); fresh && fresh->screenHash == screen->screenHash()) {
        screen->extractedText = fresh->content.text;
    }
    return screen;
}

IntegrationMetrics MultiModalContextIntegrator::integrationMetrics() const {
    std::lock_guard lock(mutex_);
    return metrics_;
}

void MultiModalContextIntegrator::recordIntegrationMetrics(double seconds) {
    std::lock_guard lock(mutex_);
    metrics_.totalIntegrations += 1;
    metrics_.totalExecutionTime += seconds;
    metrics_.averageExecutionTime = metrics_.totalExecutionTime / metrics_.totalIntegrations;
    if (seconds > performanceTarget) metrics_.slowIntegrations += 1;
}

double MultiModalContextIntegrator::secondsSince(TimePoint started) const {
    return std::chrono::duration<double>(loop_.clock().now() - started).count();
}

}  // namespace velko::screen
