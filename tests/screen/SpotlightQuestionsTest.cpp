/*
 * Checks the two pure helpers behind spotlight questions: isScreenRelatedQuestion, which decides
 * from the text alone whether a question needs the screen, and buildPrompt, which wraps the
 * question in a fixed opening, one mode block and fixed instructions. The first is driven by a
 * table whose comments name the signals each question carries. The second is compared against the
 * prompt assembled by hand from its three parts.
 */
#include <gtest/gtest.h>

#include "screen/SpotlightQuestions.h"

namespace velko::screen {
namespace {

TEST(SpotlightQuestionsTest, WhichQuestionsConcernTheScreen) {
    const struct {
        const char* question;
        bool screen;
    } cases[] = {
        {"What do you know?", true},    // "now" inside "know", and a "?"
        {"show the chart", true},       // two keywords
        {"explain this", true},         // a phrase
        {"explain the budget", false},  // one keyword, no opening, no "?"
        {" what is it", false},         // one keyword; the blank hides the opening
        {"what is it", true},           // the same, opening with "what"
        {"build a quick plan", false},  // "ui" in "build" and "quick" counts once
        {"build a quick plan?", true},
        {"How much did we sell", false},  // no keyword
        {"Can you open it", true},        // "open", and the opening "can you"
        {"", false},
    };
    // The cases show that one keyword alone is not enough while two signals are; a keyword found
    // twice, as "ui" is here, still counts once. The opening is matched at the very start, so a
    // leading blank hides it.
    for (const auto& c : cases) {
        EXPECT_EQ(isScreenRelatedQuestion(c.question), c.screen) << '"' << c.question << '"';
    }
}

// The text before the question, which ends inside the opening quote; the question follows it
// unchanged.
constexpr const char* kOpening =
    "You are Velko, an AI assistant helping with questions about the user's screen and general "
    "inquiries.\n\nUser Question: \"";
constexpr const char* kInstructions =
    "\nInstructions:\n- Provide a direct, helpful answer to their question\n- Keep responses "
    "concise but informative (2-4 sentences)\n- Be conversational and supportive\n- If you cannot "
    "see their screen, provide general helpful guidance\n\nRespond naturally as Velko:";

TEST(SpotlightQuestionsTest, ThePromptCarriesTheBlockOfTheModeOrOfTheScreen) {
    const std::string screen =
        "\nSCREEN ANALYSIS MODE: The user is asking about their screen content.\nYou have access "
        "to screen capture data including any visible text and visual elements.\nFocus on: "
        "Direct, actionable answers about what they're currently viewing or working on.\nBe "
        "specific about what you can see on their screen and relate it to their question.";
    const std::string general =
        "\nGENERAL ASSISTANCE MODE: The user is asking a general question that doesn't require "
        "screen analysis.\nFocus on: Helpful, informative answers based on the question "
        "content.\nDo not mention screen content or visual elements unless specifically asked.";
    const std::string search =
        "\nSEARCH MODE: The user wants web-based information. Provide a helpful response based "
        "on general knowledge.\nFocus on: Current information, factual answers, and actionable "
        "insights.";
    const std::string smart =
        "\nSMART MODE: The user wants detailed analysis with enhanced context.\nFocus on: "
        "Comprehensive explanations, multiple perspectives, and detailed guidance.";
    // Assembles opening, question, closing quote and newline, then the block and the instructions,
    // the same order buildPrompt is expected to use.
    const auto expected = [](const std::string& question, const std::string& block) {
        return kOpening + question + "\"\n" + block + kInstructions;
    };
    EXPECT_EQ(buildPrompt("show the chart", true, {}), expected("show the chart", screen));
    EXPECT_EQ(buildPrompt("   ", false, {}), expected("   ", general));
    // Search mode picks the search block even though the screen flag is true, so the mode wins
    // over the screen.
    EXPECT_EQ(buildPrompt("q", true, {.searchModeActive = true}), expected("q", search));
    // Smart mode gives its own block when the screen flag is false, instead of the general one.
    EXPECT_EQ(buildPrompt("q", false, {.smartModeActive = true}), expected("q", smart));
}

}  // namespace
}  // namespace velko::screen
