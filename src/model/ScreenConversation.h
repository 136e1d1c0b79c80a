#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ConversationSegment.h"
#include "model/ScreenData.h"
#include "platform/Clock.h"

namespace velko {

// One recent segment that shares words with the screen.
struct ScreenConversationConnection {
    std::string screenSnippet;  // the first 200 characters of the screen text
    ConversationSegment conversationSegment;
    std::vector<std::string> commonKeywords;  // lower-cased, in no particular order
    double connectionStrength = 0;            // shared words / words of either text
};

enum class ScreenContextInsightType {
    screenConversationAlignment,
    contextualOpportunity,
    relevanceMismatch,
    actionableContent
};

std::string_view rawValue(ScreenContextInsightType type);
// The case whose raw value is exactly `text`.
std::optional<ScreenContextInsightType> screenContextInsightType(std::string_view text);

struct ScreenContextualInsight {
    ScreenContextInsightType type;
    std::string message;
    double confidence = 0;
    bool actionable = false;
    std::string suggestedAction;
};

// What one screen-conversation analysis found.
struct ScreenConversationContext {
    ScreenData screenData;
    ScreenConversationMetadata conversationContext;
    std::vector<ScreenConversationConnection> connections;  // strongest first
    std::vector<ScreenContextualInsight> insights;
    double relevanceScore = 0;
    WallTime generatedAt;
};

// Running statistics of the analyses, failed ones included.
struct ScreenContextMetrics {
    std::int64_t totalAnalyses = 0;
    double totalExecutionTime = 0;
    double averageExecutionTime = 0;

    void record(double seconds) {
        ++totalAnalyses;
        totalExecutionTime += seconds;
        averageExecutionTime = totalExecutionTime / static_cast<double>(totalAnalyses);
    }
};

}  // namespace velko
