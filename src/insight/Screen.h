#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko {

// Every insight made today relates the screen to the conversation; the other kinds are named
// for readers of stored results.
enum class InsightType { screenConversationAlignment, contextualOpportunity, relevanceAlert };

// "screen_conversation_alignment", "contextual_opportunity", "relevance_alert".
std::string rawValue(InsightType type);

// One thing on the shared screen worth acting on, weighed against the conversation.
struct ActionableInsight {
    InsightType type = InsightType::screenConversationAlignment;
    std::string description;
    double confidence = 0;  // 0 … 1
    std::string screenReference;
    std::string conversationReference;
    std::string suggestedAction;
};

enum class ScreenContentType { presentation, document, email, calendar, web, application };

std::string rawValue(ScreenContentType type);

// What the screen engine read off the latest capture.
struct ScreenContentAnalysis {
    std::string text;  // the recognised text, at most 2000 characters
    ScreenContentType contentType = ScreenContentType::application;
    std::vector<std::string> keyElements;  // at most 10 key words, as written on screen
    WallTime timestamp{};
    double confidence = 0;  // 0 … 1
};

// A conversation segment that shares at least three words with the screen.
struct ScreenConversationLink {
    std::string screenText;  // as recognised
    ConversationSegment conversationSegment;
    std::vector<std::string> commonKeywords;  // lower-case
    double relevanceScore = 0;                // shared words over the screen's distinct words
};

// The screen and the conversation taken together, as the screen engine last saw them.
struct MultiModalContext {
    ScreenContentAnalysis screenContent;
    std::vector<ConversationSegment> conversationContext;
    std::vector<ScreenConversationLink> screenConversationLinks;  // best first
    std::vector<ActionableInsight> actionableInsights;
    double relevanceScore = 0;  // 0 … 1
    WallTime generatedAt{};
};

}  // namespace velko
