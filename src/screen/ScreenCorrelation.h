#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/ConversationSegment.h"
#include "model/ScreenConversation.h"

namespace velko::screen {

// The distinct words of a text: lower-cased, cut at every single whitespace character, so that
// two blanks in a row give an empty word.
std::set<std::string> wordSet(std::string_view text);

// The segments sharing at least three words with the screen text, strongest first.
std::vector<ScreenConversationConnection> findScreenConversationConnections(
    const std::string& screenText, const std::vector<ConversationSegment>& segments);

// An alignment insight for each of the first three connections stronger than 0.3; without any
// connection, one opportunity insight for a screen text of more than 100 characters.
std::vector<ScreenContextualInsight> generateScreenContextInsights(
    const std::string& screenText, const std::vector<ScreenConversationConnection>& connections);

// The shared share of the words of the screen text and of the segments' texts together.
double calculateScreenRelevanceScore(const std::string& screenText,
                                     const std::vector<ConversationSegment>& segments);

// The three steps over one capture; nothing without metadata or screen text.
std::optional<ScreenConversationContext> correlateScreenWithConversation(
    const std::string& screenText, const ScreenData& screen,
    const std::optional<ScreenConversationMetadata>& metadata, WallTime now);

// The recognised lines as one text: trimmed, empty ones left out, joined with "\n".
std::string joinRecognizedLines(const std::vector<std::string>& lines);

// The last five segments of a buffer (all when it has fewer), in its order.
std::vector<ConversationSegment> lastRecentSegments(const std::vector<ConversationSegment>& buffer);

}  // namespace velko::screen
