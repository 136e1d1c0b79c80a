/*
 * Turns a short run of segments into one EnhancedActionContext by asking the objection, topic,
 * stage, personalization and screen engines in turn. gatherEnhancedContext first builds a key with
 * contextKey and checks the single stored context under reuseMutex_. On a miss it gathers outside
 * the lock and stores the result only if the account generation read before gathering is still
 * current. endAccount advances that generation and clears the stored context under the same lock,
 * so a gathering that began earlier cannot put back the departed user's context.
 */
#include "coaching/EnhancedContextGatherer.h"

#include <algorithm>
#include <functional>

#include "coaching/SegmentText.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko::coaching {
namespace {

std::string hashText(const std::string& text) {
    return NumberText::integer(std::hash<std::string>{}(text));
}

double secondsSinceEpoch(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::string focusText(ConversationStage stage) {
    switch (stage) {
        case ConversationStage::introduction: return "Building rapport and understanding needs";
        case ConversationStage::discovery: return "Uncovering pain points and requirements";
        case ConversationStage::presentation: return "Demonstrating value and solutions";
        case ConversationStage::objectionHandling: return "Addressing concerns and objections";
        case ConversationStage::closing: return "Securing commitment and next steps";
        case ConversationStage::followUp: return "Following up and maintaining relationship";
    }
    // Reached only for a value outside the listed stages; it answers with discovery's focus text.
    return focusText(ConversationStage::discovery);
}

}  // namespace

EnhancedContextGatherer::EnhancedContextGatherer(Engines engines, Clock& clock)
    : engines_(engines), clock_(clock) {}

// The key joins five parts with "_": a hash of the whole text, the segment count, the newest
// timestamp in epoch seconds, how many segments are young and a hash of the young segments' texts.
// For example, two unchanged segments where one passes 30 s of age drop the young count from 2 to
// 1, so the key changes and the stored context is no longer reused.
std::string EnhancedContextGatherer::contextKey(
    const std::vector<ConversationSegment>& segments) const {
    const WallTime now = clock_.wallNow();
    double latest = 0.0;
    std::size_t youngCount = 0;
    std::string youngTexts;
    for (const auto& segment : segments) {
        latest = std::max(latest, secondsSinceEpoch(segment.timestamp));
        // Age is measured against the wall clock, so a segment stamped in the future has a
        // negative age and counts as young.
        if (now - segment.timestamp < youngSegmentAge) {
            ++youngCount;
            youngTexts += segment.text;
        }
    }
    return hashText(conversationText(segments)) + "_" + NumberText::integer(segments.size()) + "_" +
           NumberText::shortest(latest) + "_" + NumberText::integer(youngCount) + "_" +
           hashText(youngTexts);
}

EnhancedActionContext EnhancedContextGatherer::gatherEnhancedContext(
    const std::vector<ConversationSegment>& segments) {
    const std::string key = contextKey(segments);
    // The generation is read before the engines run, so an endAccount during the gathering is seen
    // at store time.
    const Generation::Number account = account_.current();
    // The stored context is copied out under the lock and the copy is moved to the caller, so the
    // stored one stays for later hits.
    if (auto stored = reusable(key)) {
        Log::line("🚀", "ENHANCED CONTEXT CACHE", "Using cached enhanced context");
        return std::move(*stored);
    }
    // The engines run outside the lock: overlapping gatherings both ask, the later store wins.
    EnhancedActionContext context = gather(segments);
    std::lock_guard lock(reuseMutex_);
    // The reuse timestamp comes from clock_.now(), the same clock reusable compares against. The
    // key's ages use wallNow instead.
    if (account_.isCurrent(account)) reuse_ = {context, key, clock_.now()};
    return context;
}

void EnhancedContextGatherer::endAccount() {
    std::lock_guard lock(reuseMutex_);
    account_.advance();
    reuse_ = {};
}

std::optional<EnhancedActionContext> EnhancedContextGatherer::reusable(const std::string& key) {
    std::lock_guard lock(reuseMutex_);
    // All three must hold: a stored context, an equal key, and an age under 6 s. A default Reuse
    // has no context, so nothing is reused after construction or endAccount.
    if (reuse_.context && reuse_.key == key && clock_.now() - reuse_.timestamp < contextCacheTTL) {
        return reuse_.context;
    }
    return std::nullopt;
}

EnhancedActionContext EnhancedContextGatherer::gather(
    const std::vector<ConversationSegment>& segments) {
    Log::line("🧠", "ENHANCED CONTEXT", "Gathering Priority 3-5 intelligence data...");
    const std::string text = conversationText(segments);
    EnhancedActionContext context;
    // The steps fill separate fields and keep this order. Stage-specific text comes last because
    // it reads the detected stage. Screen insights are asked for only when the screen engine has
    // data.
    context.objections = engines_.objections.detectObjections(text, segments).objections;
    topicsAndEntities(text, context);
    context.conversationStage = engines_.stages.detectStage(text, segments).stage;
    context.personalizationContext = buildPersonalizationContext(segments);
    if (const auto screen = engines_.screen.latestScreenData()) {
        context.multiModalInsights = engines_.screen.generateScreenInsights(*screen, segments);
    }
    context.stageSpecificContext = buildStageSpecificContext(context.conversationStage);
    Log::line("🧠", "ENHANCED CONTEXT",
              "Gathered: " + NumberText::integer(context.topics.size()) + " topics, " +
                  NumberText::integer(context.entities.size()) + " entities, " +
                  NumberText::integer(context.objections.size()) +
                  " objections, stage: " + displayName(context.conversationStage));
    return context;
}

void EnhancedContextGatherer::topicsAndEntities(const std::string& text,
                                                EnhancedActionContext& context) {
    TopicExtraction extraction = engines_.topics.extractTopicsWithPatterns(text);
    for (const auto& topic : extraction.topics) {
        // Weighed in single precision, as the extractor's relevance is.
        context.topics.push_back({topic.name, static_cast<double>(topic.relevance * 10.0F)});
    }
    context.entities = std::move(extraction.entities);
}

std::optional<PersonalizationContext> EnhancedContextGatherer::buildPersonalizationContext(
    const std::vector<ConversationSegment>& segments) const {
    if (!engines_.personalization.hasUserCoachingProfile()) return std::nullopt;
    PersonalizationContext context;
    context.conversation = segments;
    // The stage is always the literal "unknown" here, whatever stage the detector found.
    context.currentStage = "unknown";
    context.participants = speakerSet(segments);
    context.timeContext = clock_.wallNow();
    return context;
}

std::string EnhancedContextGatherer::buildStageSpecificContext(ConversationStage stage) {
    // For closing this gives "Stage: " plus closing's display name, then " - Focus: Securing
    // commitment and next steps".
    return "Stage: " + displayName(stage) + " - Focus: " + focusText(stage);
}

}  // namespace velko::coaching
