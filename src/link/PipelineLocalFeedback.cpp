/*
 * Builds feedback on the spot and passes it to the tip handler as if it were a server answer, with
 * the same stage timings. processLocally delivers a canned immediate hint at once and records the
 * pipeline latency. It then queues analyzeLocally as a background job on the pool. analyzeLocally
 * reads the user context, runs the optional memory query and delivers a placeholder answer. The
 * destructor waits for queued analyses, and the display timing is finished on the main loop under
 * the object's lifetime guard.
 */
#include "link/PipelineLocalFeedback.h"

#include <array>
#include <mutex>
#include <random>

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "platform/Log.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

constexpr std::array<const char*, 6> immediateTexts{
    "Continue engaging with your prospect",
    "Ask an open-ended question",
    "Listen actively and acknowledge their response",
    "Summarize what you've heard so far",
    "Explore their specific needs",
    "Share a relevant benefit or feature"};
constexpr std::array<const char*, 5> fallbackTexts{
    "Continue the conversation naturally", "Ask an open-ended question",
    "Listen actively and acknowledge", "Build on what was just said",
    "Explore their perspective further"};

template <std::size_t N>
FeedbackPayload cannedFeedback(const std::string& prefix, const std::array<const char*, N>& texts,
                               const RandomIndex& random) {
    FeedbackPayload feedback;
    feedback.id = prefix + Uuid::random();
    // The `% N` keeps the index inside the list even if the supplied RandomIndex returns N or
    // more.
    feedback.message = texts[random(N) % N];
    feedback.tipType = "suggestion";
    feedback.confidence = 0.7F;
    feedback.durationMs = 50;
    return feedback;
}

const char* insightTypeText(CoachingInsight::InsightType type) {
    switch (type) {
        case CoachingInsight::InsightType::warning: return "warning";
        case CoachingInsight::InsightType::insight: return "insight";
        case CoachingInsight::InsightType::suggestion: return "suggestion";
    }
    return "suggestion";
}

// The outer loop sets the priority and the inner loop keeps list order within a type. Example:
// [suggestion s1, warning w1, warning w2] gives w1. An empty list gives nullptr.
const CoachingInsight* chosenInsight(const std::vector<CoachingInsight>& insights) {
    using Type = CoachingInsight::InsightType;
    for (const Type type : {Type::warning, Type::insight, Type::suggestion}) {
        for (const auto& insight : insights) {
            if (insight.type == type) return &insight;
        }
    }
    return nullptr;
}

}  // namespace

RandomIndex systemRandomIndex() {
    // One shared Source means every copy of the returned function draws from the same engine. The
    // mutex is needed because std::mt19937 is not safe to use from several threads at once.
    struct Source {
        std::mutex mutex;
        std::mt19937 engine{std::random_device{}()};
    };
    return [source = std::make_shared<Source>()](std::size_t count) {
        std::lock_guard lock(source->mutex);
        // The bounds are inclusive, so count 6 draws from 0 to 5.
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(source->engine);
    };
}

UserContext loadUserContext(const UserDefaults& defaults) {
    UserContext context{defaults.get(settings::userRole), defaults.get(settings::product),
                        defaults.get(settings::meetingType), std::nullopt};
    const auto goals = defaults.value(settings::meetingGoals.key);
    // A missing or non-array value leaves goals as nullopt. An array, even an empty one, makes
    // goals present.
    if (!goals || !goals->is_array()) return context;
    context.goals.emplace();
    for (const auto& goal : *goals) {
        // Non-string elements are skipped: ["a", 3, "b"] gives {"a", "b"}.
        if (goal.is_string()) context.goals->push_back(goal.get<std::string>());
    }
    return context;
}

FeedbackPayload makeFallbackFeedback(const RandomIndex& random) {
    return cannedFeedback("fallback-", fallbackTexts, random);
}

FeedbackPayload makeImmediateFeedback(const RandomIndex& random) {
    return cannedFeedback("immediate-", immediateTexts, random);
}

FeedbackPayload makeFeedbackPayload(const GPTResponse& response) {
    FeedbackPayload feedback;
    feedback.id = response.id;
    feedback.durationMs = 50;
    const CoachingInsight* chosen = chosenInsight(response.insights);
    // With no chosen insight the answer's content becomes the message, with confidence 0.8.
    feedback.tipType = chosen ? insightTypeText(chosen->type) : "suggestion";
    feedback.message = chosen ? chosen->text : response.content;
    feedback.confidence = chosen ? chosen->confidence : 0.8F;
    std::vector<std::string> others;
    for (const auto& insight : response.insights) {
        // Comparing by id means that any other insight sharing the chosen one's id is also left
        // out.
        if (insight.id != chosen->id) others.push_back(insight.text);
    }
    // suggestions stays unset, not empty, when nothing else remains.
    if (!others.empty()) feedback.suggestions = std::move(others);
    return feedback;
}

PipelineLocalFeedback::PipelineLocalFeedback(Services services)
    : loop_(services.loop),
      pool_(services.pool),
      defaults_(services.defaults),
      timing_(services.timing),
      tips_(services.tips),
      querySegments_(std::move(services.querySegments)),
      random_(services.random ? std::move(services.random) : systemRandomIndex()),
      displayUpdates_(services.loop) {}

PipelineLocalFeedback::~PipelineLocalFeedback() {
    // Blocks until queued analyses finish, so analyzeLocally never runs against a destroyed
    // object.
    analyses_.waitUntilDone();
}

void PipelineLocalFeedback::deliverLocalResponse(FeedbackPayload feedback, const std::string& key) {
    // The timing calls follow a server answer: transmission ends, response handling wraps the
    // handler call, and display starts here.
    timing_.endTiming(PipelineStage::transmission, key);
    timing_.startTiming(PipelineStage::responseHandling, key);
    tips_.handleServerResponse(std::move(feedback));
    timing_.endTiming(PipelineStage::responseHandling, key);
    timing_.startTiming(PipelineStage::displayUpdate, key);
    // The 0.1 s delay is set up from the main loop because displayUpdates_ was built on it. The
    // lifetime guard drops the call if this object has gone.
    loop_.post(lifetime_.guard([this, key] {
        displayUpdates_.after(
            seconds(0.1), [this, key] { timing_.endTiming(PipelineStage::displayUpdate, key); });
    }));
}

void PipelineLocalFeedback::processLocally(const std::string& requestId, TimePoint start) {
    timing_.startTiming(PipelineStage::fastFeedback, requestId);
    deliverLocalResponse(makeImmediateFeedback(random_), requestId + "-immediate");
    timing_.endTiming(PipelineStage::fastFeedback, requestId);
    // The pipeline latency is recorded once the immediate hint is out, before the analysis runs.
    timing_.recordPipelineLatency(start);
    analyses_.post(
        pool_, [this, requestId] { analyzeLocally(requestId); }, TaskPriority::background);
}

void PipelineLocalFeedback::analyzeLocally(const std::string& requestId) {
    timing_.startTiming(PipelineStage::aiAnalysis, requestId);
    const UserContext context = loadUserContext(defaults_);
    const std::string query =
        context.goals && !context.goals->empty() ? context.goals->front() : "General analysis";
    // Whatever the memory answers, the coaching itself is left to its 8-second cycle.
    try {
        if (querySegments_) querySegments_(query, 5);
    } catch (...) {
    }
    Log::print(
        "📝 [2-PIPELINE] DataPipeline processed locally - actions deferred to 8-second timer");
    // The response carries no insights, so makeFeedbackPayload turns its content into a suggestion
    // with confidence 0.8.
    GPTResponse response;
    response.id = Uuid::random();
    response.content = "Smart Panel will update via 8-second timer";
    response.model = "unified-pipeline";
    response.timestamp = loop_.clock().wallNow();
    timing_.endTiming(PipelineStage::aiAnalysis, requestId);
    deliverLocalResponse(makeFeedbackPayload(response), requestId + "-ai");
}

}  // namespace velko
