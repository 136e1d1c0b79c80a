/*
 * Holds the fixed texts that the question calls send to the model. These are system prompts; a
 * header, footer and no-context line for retrieved conversation context; and pieces that introduce
 * screen text, audio duration and an inline PNG image.
 */
#pragma once

#include <string_view>

namespace velko::prompts {

// The fixed texts of the language-model questions, exactly as the model sees them.

inline constexpr std::string_view webSearchSystem =
    "You are a helpful assistant responding to a web search query. \n\n"
    "For the user's question, provide the best answer you can based on your knowledge. "
    "Be clear about:\n"
    "1. What information you can provide from your training data\n"
    "2. When information might be outdated (especially for current events, prices, stock "
    "prices, weather, etc.)\n"
    "3. When real-time data would be needed for accuracy\n\n"
    "For time-sensitive queries (weather, news, stock prices, current events), acknowledge that "
    "you cannot provide real-time data and suggest where they might find current information.\n\n"
    "Be concise and helpful, and indicate your knowledge cutoff when relevant.";

inline constexpr std::string_view contextAwareSystem =
    "You are an intelligent assistant with access to the user's conversation history and screen "
    "content.\n\n"
    "Your goal is to provide helpful, contextual responses that:\n"
    "1. Reference specific details from recent conversations when relevant\n"
    "2. Analyze screen content when provided and relate it to the conversation context\n"
    "3. Mention participants by name when appropriate\n"
    "4. Provide actionable suggestions based on what was actually discussed\n"
    "5. Connect visual information with conversation history for deeper insights\n\n"
    "When both conversation history and screen content are available, look for connections "
    "between what's displayed and what was previously discussed.";

// Header, footer and the no-context line each start with two newlines. Appended straight after
// earlier text, they begin on a line of their own after a blank line.
inline constexpr std::string_view contextHeader = "\n\nRecent conversation context:\n";
inline constexpr std::string_view contextFooter =
    "\n\nUse this conversation history to provide contextual responses and identify connections "
    "with any screen content.";
inline constexpr std::string_view noContext = "\n\nNo recent conversation context available.";

// A fixed user-side request for screen analysis, with no question of its own.
inline constexpr std::string_view screenRequest = "Please analyze what you see on my screen.";
inline constexpr std::string_view screenTextHeader = "\n\nScreen text content:\n";
// Ends in a space, so a duration appended to it follows after a gap.
inline constexpr std::string_view audioNote = "Recent audio activity detected. Duration: ";
// The data-URL scheme for a base64 PNG; the encoded bytes must follow it with no separator.
inline constexpr std::string_view pngDataURLPrefix = "data:image/png;base64,";

}  // namespace velko::prompts
