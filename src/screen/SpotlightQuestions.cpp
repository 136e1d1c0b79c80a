/*
 * Decides whether a typed question concerns the screen and builds the default-mode prompt for the
 * model. The question is lower-cased and scanned for fixed phrases and keywords, and the prompt is
 * the question placed between a fixed opening and fixed instructions, with one mode block in the
 * middle.
 */
#include "screen/SpotlightQuestions.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/text/Text.h"

namespace velko::screen {

namespace {

// Any one of these phrases alone makes a question screen-related, whatever else it holds.
constexpr std::array<std::string_view, 19> kScreenPhrases{
    "on the screen",    "on this screen",  "in this presentation",
    "in this document", "what do you see", "can you see",
    "what's on",        "what is this",    "explain this",
    "analyze this",     "describe this",   "what does this mean",
    "this issue",       "this concept",    "this feature",
    "this problem",     "current page",    "this slide",
    "this interface"};

// Counted rather than merely found: two or more matches decide on their own, and a single match
// needs a question form as well. Every entry is matched as a substring, so a keyword also counts
// inside a longer word.
constexpr std::array<std::string_view, 43> kScreenKeywords{
    "screen",   "display",  "see",       "show",     "visible",   "appear",  "presentation",
    "slide",    "document", "page",      "text",     "image",     "chart",   "graph",
    "table",    "list",     "menu",      "button",   "interface", "ui",      "website",
    "app",      "this",     "that",      "these",    "those",     "explain", "analyze",
    "describe", "what is",  "what does", "how does", "concept",   "issue",   "problem",
    "solution", "feature",  "element",   "current",  "here",      "now",     "open",
    "active"};

constexpr std::string_view kPromptOpening =
    "You are Velko, an AI assistant helping with questions about the user's screen and general "
    "inquiries.\n\nUser Question: \"";

constexpr std::string_view kSearchBlock =
    "\nSEARCH MODE: The user wants web-based information. Provide a helpful response based on "
    "general knowledge.\nFocus on: Current information, factual answers, and actionable insights.";

constexpr std::string_view kSmartBlock =
    "\nSMART MODE: The user wants detailed analysis with enhanced context.\nFocus on: "
    "Comprehensive explanations, multiple perspectives, and detailed guidance.";

constexpr std::string_view kScreenBlock =
    "\nSCREEN ANALYSIS MODE: The user is asking about their screen content.\nYou have access to "
    "screen capture data including any visible text and visual elements.\nFocus on: Direct, "
    "actionable answers about what they're currently viewing or working on.\nBe specific about "
    "what you can see on their screen and relate it to their question.";

constexpr std::string_view kGeneralBlock =
    "\nGENERAL ASSISTANCE MODE: The user is asking a general question that doesn't require screen "
    "analysis.\nFocus on: Helpful, informative answers based on the question content.\nDo not "
    "mention screen content or visual elements unless specifically asked.";

constexpr std::string_view kPromptInstructions =
    "\nInstructions:\n- Provide a direct, helpful answer to their question\n- Keep responses "
    "concise but informative (2-4 sentences)\n- Be conversational and supportive\n- If you cannot "
    "see their screen, provide general helpful guidance\n\nRespond naturally as Velko:";

// The question is searched for `part` anywhere in the text.
bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

bool isScreenRelatedQuestion(const std::string& question) {
    // Lowering the question is what lets the lower-case tables match "On The Screen" or "What Is";
    // the text is not trimmed, so a leading space defeats the starts_with checks below.
    const std::string lowered = Text::lowercased(question);
    const auto has = [&lowered](std::string_view part) { return contains(lowered, part); };
    if (std::any_of(kScreenPhrases.begin(), kScreenPhrases.end(), has)) return true;
    // Each keyword counts once, however often it appears. For "explain the chart" the count is 2
    // ("explain" and "chart"), so the answer is true.
    const auto keywords = std::count_if(kScreenKeywords.begin(), kScreenKeywords.end(), has);
    // For "tell me a joke" no keyword matches, so the answer is false before the question form is
    // looked at.
    if (keywords == 0) return false;
    if (keywords >= 2) return true;
    // Reached with exactly one keyword. "is it open?" passes through the "?", while "open the
    // door" has no "?" and none of the openings, so it is false.
    return contains(lowered, "?") || lowered.starts_with("what") || lowered.starts_with("how") ||
           lowered.starts_with("can you");
}

std::string buildPrompt(const std::string& question, bool hasScreen, SpotlightModes modes) {
    // The later assignments override the earlier ones, so Search beats Smart and Smart beats the
    // screen or general choice. hasScreen therefore matters only when neither mode is on.
    std::string_view block = hasScreen ? kScreenBlock : kGeneralBlock;
    if (modes.smartModeActive) block = kSmartBlock;
    if (modes.searchModeActive) block = kSearchBlock;
    // The question goes in as given between the opening's quote and the closing quote added next,
    // followed by the block and the instructions.
    std::string prompt(kPromptOpening);
    prompt += question;
    prompt += "\"\n";
    prompt += block;
    prompt += kPromptInstructions;
    return prompt;
}

}  // namespace velko::screen
