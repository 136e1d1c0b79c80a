/*
 * Pure weighting rules that let the engines' results correct each other: topics adjust the stage,
 * stage and topic mentions rescale and order the objections and rescale the insights, and topic
 * mentions on the screen give its relevance. A topic counts as named when its lower-cased name
 * occurs anywhere in the lower-cased text.
 */
#include "memory/analysis/OrchestrationWeights.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/text/Text.h"

namespace velko {
namespace {

// Expects already lower-cased text and lower-case words; true on the first word found as a
// substring.
bool containsAny(const std::string& lower, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return lower.find(word) != std::string::npos;
    });
}

// A topic with an empty name is named by every text, since find of an empty string returns 0.
bool names(const std::string& lowerText, const TopicImportance& topic) {
    return lowerText.find(Text::lowercased(topic.topic)) != std::string::npos;
}

bool namesAnyTopic(const std::string& text, const std::vector<TopicImportance>& topics) {
    const std::string lower = Text::lowercased(text);
    return std::any_of(topics.begin(), topics.end(),
                       [&](const TopicImportance& topic) { return names(lower, topic); });
}

float importanceNamedIn(const std::string& text, const std::vector<TopicImportance>& topics) {
    const std::string lower = Text::lowercased(text);
    float sum = 0;
    for (const auto& topic : topics) {
        if (names(lower, topic)) sum += topic.importance;
    }
    return sum;
}

// Divides by all topics, named or not: topics pricing 0.6 and support 0.3 with trigger "pricing is
// too high" give 0.6 / 2 = 0.3. The divisor 1 for no topics only avoids dividing by zero; the sum
// is then 0.
float topicRelevance(const DetectedObjection& objection,
                     const std::vector<TopicImportance>& topics) {
    const float divisor = topics.empty() ? 1.0F : static_cast<float>(topics.size());
    return importanceNamedIn(objection.triggerText, topics) / divisor;
}

}  // namespace

// The pricing rule is checked first and only fires from presentation; the question rule applies to
// any stage. Empty topics leave the stage unchanged, since 0 is not more than 0.
ConversationStage adjustStageForTopics(ConversationStage stage,
                                       const std::vector<TopicImportance>& topics) {
    float pricing = 0;
    size_t questions = 0;
    for (const auto& topic : topics) {
        if (containsAny(Text::lowercased(topic.topic), {"price", "cost", "budget"})) {
            pricing += topic.importance;
        }
        if (topic.topic.find('?') != std::string::npos) ++questions;
    }
    if (pricing > 0.7F && stage == ConversationStage::presentation) {
        return ConversationStage::objectionHandling;
    }
    // Integer halving: with 3 topics the limit is 1, so 2 question topics are needed; with 4, 3
    // are needed.
    if (questions > topics.size() / 2) return ConversationStage::discovery;
    return stage;
}

// Takes the vector by value and returns it rescaled. Example: 0.9 in objectionHandling × 1.2 =
// 1.08, × 1.1 for a named topic = 1.188, capped to 1; 0.5 in discovery × 0.8 × 1.1 = 0.44.
std::vector<DetectedObjection> enhanceObjectionsWithContext(
    std::vector<DetectedObjection> objections, ConversationStage stage,
    const std::vector<TopicImportance>& topics) {
    for (auto& objection : objections) {
        float confidence = objection.confidence;
        if (stage == ConversationStage::introduction || stage == ConversationStage::discovery) {
            confidence *= 0.8F;
        } else if (stage == ConversationStage::objectionHandling) {
            confidence *= 1.2F;
        }
        if (namesAnyTopic(objection.triggerText, topics)) confidence *= 1.1F;
        objection.confidence = std::min(confidence, 1.0F);
    }
    return objections;
}

float objectionStageRelevance(ObjectionType type, ConversationStage stage) {
    using S = ConversationStage;
    switch (type) {
        case ObjectionType::price: return stage == S::objectionHandling ? 1.0F : 0.5F;
        case ObjectionType::timing:
            return stage == S::closing || stage == S::followUp ? 0.8F : 0.5F;
        case ObjectionType::need:
            return stage == S::presentation || stage == S::objectionHandling ? 0.85F : 0.5F;
        case ObjectionType::trust:
            return stage == S::introduction || stage == S::discovery ? 0.9F : 0.5F;
        case ObjectionType::competition:
        case ObjectionType::authority:
        case ObjectionType::concern: return 0.5F;
    }
    return 0.5F;
}

std::vector<float> objectionStageRelevance(const std::vector<DetectedObjection>& objections,
                                           ConversationStage stage) {
    std::vector<float> relevance;
    relevance.reserve(objections.size());
    for (const auto& objection : objections) {
        relevance.push_back(objectionStageRelevance(objection.type, stage));
    }
    return relevance;
}

void sortObjectionsByPriority(std::vector<DetectedObjection>& objections, ConversationStage stage,
                              const std::vector<TopicImportance>& topics) {
    const auto key = [&](const DetectedObjection& objection) {
        return std::array<float, 3>{objectionStageRelevance(objection.type, stage),
                                    topicRelevance(objection, topics), objection.confidence};
    };
    // std::array compares lexicographically, so confidence only decides between equal stage and
    // topic relevance: a price objection in objectionHandling (1.0) ranks above a trust one (0.5)
    // whatever their confidences. Stable sort keeps detection order for equal keys.
    std::stable_sort(
        objections.begin(), objections.end(),
        [&](const DetectedObjection& a, const DetectedObjection& b) { return key(a) > key(b); });
}

// Additive, in double: 0.7 + 0.15 + 0.2 = 1.05, capped to 1.
std::vector<ActionableInsight> enhanceInsightsWithContext(
    std::vector<ActionableInsight> insights, const std::vector<TopicImportance>& topics,
    ConversationStage stage) {
    for (auto& insight : insights) {
        double confidence = insight.confidence;
        if (namesAnyTopic(insight.description, topics)) confidence += 0.15;
        if (insightMatchesStage(insight, stage)) confidence += 0.2;
        insight.confidence = std::min(confidence, 1.0);
    }
    return insights;
}

bool insightMatchesStage(const ActionableInsight& insight, ConversationStage stage) {
    const std::string lower = Text::lowercased(insight.description);
    switch (stage) {
        case ConversationStage::discovery:
            return containsAny(lower, {"ask", "explore", "question"});
        case ConversationStage::presentation:
            return containsAny(lower, {"show", "highlight", "demonstrate"});
        case ConversationStage::objectionHandling:
            return containsAny(lower, {"address", "clarify", "respond"});
        case ConversationStage::closing:
            return containsAny(lower, {"confirm", "next steps", "timeline"});
        // Every insight fits these stages, so in them each one gets the 0.2.
        case ConversationStage::introduction:
        case ConversationStage::followUp: return true;
    }
    return true;
}

float calculateScreenRelevance(const std::optional<MultiModalContext>& context,
                               const std::vector<TopicImportance>& topics) {
    if (!context) return 0.0F;
    const std::string& screenText = context->screenContent.text;
    // An empty topic list ends here with 0.3, so the division below never divides by zero.
    if (!namesAnyTopic(screenText, topics)) return 0.3F;
    // Example: pricing 0.6 named, support 0.3 not, two topics: 0.4 + 0.6 / 2 = 0.7.
    const float share = importanceNamedIn(screenText, topics) / static_cast<float>(topics.size());
    return std::min(0.4F + share, 1.0F);
}

// std::hash is only required to be stable within one run, so a key matches only keys made in the
// same run; the size_t is cast to int64_t, so the printed number can be negative.
std::string orchestrationCacheKey(const std::string& text, size_t segmentCount) {
    const auto hash = static_cast<int64_t>(std::hash<std::string>{}(text));
    return "orchestration_" + std::to_string(hash) + "_" + std::to_string(segmentCount);
}

}  // namespace velko
