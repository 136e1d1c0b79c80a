/*
 * Unit tests for the pure rules behind the screen integration. The rules classify screen text by
 * keyword rules in a fixed order, pick key words, score text confidence, truncate an analysis, and
 * link conversation segments that share at least three words with the screen, turning the best
 * links into insights. They also measure word-set overlap, produce screen insights from the last
 * three segments, name the other party in suggestion text and score suggestions. The helpers build
 * segments and screens without timestamps, since none of these rules looks at time.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "screen/BitmapScreenImage.h"
#include "screen/MultiModalRules.h"

namespace velko::screen {
namespace {

using namespace std::chrono_literals;

// "Participant" is the default speaker and counts as a generic label when suggestions name the
// other party.
ConversationSegment said(std::string text, std::string speaker = "Participant") {
    ConversationSegment segment;
    segment.text = std::move(text);
    segment.speaker = std::move(speaker);
    return segment;
}

// A tiny bitmap, zero time and an empty rect; only the optional text matters to these rules.
ScreenData screenWithText(std::optional<std::string> text) {
    return ScreenData(std::make_shared<BitmapScreenImage>(ScreenBitmap(4, 4)), WallTime{},
                      ScreenRect{}, std::move(text));
}

// The rules run in order and the first hit wins: "Slide ... PDF" is a presentation, not a
// document. "pdf ... email" is a document, not an email, and "message ... meeting" is an email,
// not a calendar.
TEST(MultiModalRulesTest, ContentTypesFollowTheRuleOrder) {
    const struct {
        const char* text;
        ScreenContentType type;
    } cases[] = {
        {"Slide 4 of the PDF", ScreenContentType::presentation},
        {"Quarterly PRESENTATION", ScreenContentType::presentation},
        {"Open the pdf and the email", ScreenContentType::document},
        {"Reply to this message about the meeting", ScreenContentType::email},
        {"Team calendar", ScreenContentType::calendar},
        {"https://example.com in the browser", ScreenContentType::web},
        {"Build succeeded", ScreenContentType::application},
        {"", ScreenContentType::application},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyScreenContent(c.text), c.type) << c.text;
}

TEST(MultiModalRulesTest, KeyElementsSkipStopWordsAndShortWordsKeepingCaseAndRepeats) {
    // "these" and "with" are dropped; kept words keep their case and order.
    EXPECT_EQ(extractKeywords("Review these pricing numbers with finance"),
              (std::vector<std::string>{"Review", "pricing", "numbers", "finance"}));
    // "THAT" and "and" are dropped whatever their case, and repeats are all kept.
    EXPECT_EQ(extractKeywords("THAT Plan plan and Plan"),
              (std::vector<std::string>{"Plan", "plan", "Plan"}));
    std::string many;
    for (int i = 0; i < 14; ++i) many += "word" + std::to_string(i) + " ";
    // Fourteen distinct words are capped at ten key elements.
    EXPECT_EQ(analyzeScreenText(many, WallTime{}).keyElements.size(), 10u);
}

TEST(MultiModalRulesTest, ConfidenceCountsDigitsLettersAndSpaces) {
    // The parts add up: letters 0.5, digits 0.3 and spaces 0.2, so text with all three scores 0.5
    // + 0.3 + 0.2 = 1.0.
    EXPECT_DOUBLE_EQ(textConfidence("Q3 pricing review"), 1.0);
    EXPECT_DOUBLE_EQ(textConfidence("123"), 0.3);
    EXPECT_DOUBLE_EQ(textConfidence(""), 0.0);
    EXPECT_DOUBLE_EQ(textConfidence("pricing"), 0.5);
    EXPECT_DOUBLE_EQ(textConfidence(" "), 0.2);
}

TEST(MultiModalRulesTest, AnAnalysisKeepsTheFirst2000Characters) {
    // Only the text is truncated; the timestamp passes through as given.
    const auto analysis = analyzeScreenText(std::string(2500, 'x'), WallTime{} + 5s);
    EXPECT_EQ(analysis.text.size(), 2000u);
    EXPECT_EQ(analysis.timestamp, WallTime{} + 5s);
}

TEST(MultiModalRulesTest, ThreeSharedWordsMakeALinkAndTheBestThreeLinksMakeInsights) {
    const std::string screen = "renewal pricing seats discount support terms";
    const std::vector<ConversationSegment> conversation{
        said("pricing and seats"),                       // 2 shared: no link
        said("pricing seats discount"),                  // 3 of 6
        said("renewal pricing seats discount support"),  // 5 of 6
        said("terms support discount"),                  // 3 of 6
        said("renewal pricing seats discount"),          // 4 of 6
        said("renewal terms support"),                   // 3 of 6
    };
    // A link's score is shared words over the screen's six words. "pricing and seats" shares 2 and
    // makes no link, and the other five are sorted from best to worst.
    const auto links = findScreenConversationLinks(screen, conversation);
    ASSERT_EQ(links.size(), 5u);
    EXPECT_DOUBLE_EQ(links[0].relevanceScore, 5.0 / 6.0);
    EXPECT_DOUBLE_EQ(links[1].relevanceScore, 4.0 / 6.0);
    // Equal scores keep the conversation's order.
    EXPECT_EQ(links[2].conversationSegment.text, "pricing seats discount");
    EXPECT_EQ(links[3].conversationSegment.text, "terms support discount");
    EXPECT_EQ(links[4].conversationSegment.text, "renewal terms support");

    // Only the three best links become insights.
    const auto insights = generateActionableInsights(analyzeScreenText(screen, WallTime{}), links);
    ASSERT_EQ(insights.size(), 3u);
    EXPECT_EQ(insights[0].type, InsightType::screenConversationAlignment);
    // The description lists the shared words of the best link, sorted.
    EXPECT_EQ(insights[0].description,
              "Screen content relates to conversation about: discount, pricing, renewal, seats, "
              "support");
    EXPECT_EQ(insights[0].suggestedAction,
              "Consider discussing: discount, pricing, renewal, seats, support based on current "
              "screen content");
    // The insight's confidence is its link's score.
    EXPECT_DOUBLE_EQ(insights[0].confidence, 5.0 / 6.0);
    EXPECT_EQ(insights[0].conversationReference, "renewal pricing seats discount support");
    EXPECT_EQ(insights[2].conversationReference, "pricing seats discount");
}

TEST(MultiModalRulesTest, RelevanceIsTheOverlapOfTheWordSets) {
    const auto analysis = analyzeScreenText("pricing tiers", WallTime{});
    // An empty conversation scores 0.0 rather than dividing by zero.
    EXPECT_DOUBLE_EQ(calculateContextRelevance(analysis, {}), 0.0);
    // All segments' words are pooled: shared {pricing, tiers} over all words {pricing, tiers, the,
    // now} gives 2/4.
    EXPECT_DOUBLE_EQ(calculateContextRelevance(analysis, {said("the pricing"), said("tiers now")}),
                     2.0 / 4.0);
    EXPECT_TRUE(findScreenConversationLinks("pricing tiers", {}).empty());
}

TEST(MultiModalRulesTest, TwoBlanksInARowMakeTheEmptyWordAShareWord) {
    // Splitting on single spaces puts an empty word between the two blanks. That empty word,
    // "alpha" and "beta" make the three shared words a link needs, and the empty word sorts first.
    const auto links = findScreenConversationLinks("alpha  beta", {said("alpha  beta")});
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].commonKeywords, (std::vector<std::string>{"", "alpha", "beta"}));
}

TEST(MultiModalRulesTest, ScreenInsights) {
    // The screen is compared only with the last three segments, so "Old words here" never counts.
    const std::vector<ConversationSegment> conversation{said("Old words here"),
                                                        said("We reviewed the Pricing"),
                                                        said("then support"), said("and renewal")};
    const struct {
        const char* name;
        std::optional<std::string> screen;
        std::vector<ConversationSegment> segments;
        bool insight;
    } cases[] = {
        {"no text", std::nullopt, conversation, false},
        {"empty text", std::string(), conversation, false},
        {"shares a word of the last three", "PRICING table", conversation, true},
        {"only the fourth-last shares", "old words", conversation, false},
        {"no segments, no blanks", "pricing", {}, false},
        {"only the empty word shared", "a  b", {said("c  d")}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generateScreenInsights(screenWithText(c.screen), c.segments).size(),
                  c.insight ? 1u : 0u)
            << c.name;
    }
    const auto insights = generateScreenInsights(screenWithText("PRICING table"), conversation);
    ASSERT_EQ(insights.size(), 1u);
    EXPECT_EQ(insights[0].description, "Screen content relates to current discussion");
    // The confidence is 0.7 in this case.
    EXPECT_DOUBLE_EQ(insights[0].confidence, 0.7);
    EXPECT_EQ(insights[0].screenReference, "PRICING table");
    // The reference is the last three segments lowercased and joined with spaces.
    EXPECT_EQ(insights[0].conversationReference,
              "we reviewed the pricing then support and renewal");
    EXPECT_EQ(insights[0].suggestedAction, "Reference the content currently visible on screen");
}

TEST(MultiModalRulesTest, SuggestionTextsNameTheOtherPartyNeverAGenericLabel) {
    const std::vector<ConversationSegment> named{said("hello", "You"), said("hi", "Dana")};
    // "You" is never named, and "Participant" and "unknown" are generic labels, which give "them"
    // or "their".
    const std::vector<ConversationSegment> generic{said("hello", "You"), said("hi", "Participant"),
                                                   said("hm", "unknown")};
    const struct {
        std::optional<std::string> screen;
        const std::vector<ConversationSegment>* segments;
        const char* text;
    } cases[] = {
        {std::nullopt, &named, "Share screen content that's relevant to Dana's discussion"},
        {"", &generic, "Share screen content that's relevant to their discussion"},
        {"Price list and calendar", &named,
         "Reference the pricing information on screen with Dana"},
        {"Price list", &generic, "Reference the pricing information on screen with them"},
        {"New FEATURES", &named, "Walk Dana through the features visible on screen"},
        {"Schedule", &named, "Check Dana's availability shown on screen"},
        {"Analytics", &named, "Explain the dashboard metrics to Dana"},
        {"Build log", &named, "Reference what Dana is viewing on screen"},
        {"Schedule", &generic, "Check their availability shown on screen"},
        {"Build log", &generic, "Reference what they are viewing on screen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generateSuggestionText(c.screen, *c.segments), c.text);
    }
}

TEST(MultiModalRulesTest, ASuggestionIsScoredAgainstScreenAndConversation) {
    // The screen text was chosen to equal the fallback suggestion apart from its first letter.
    const auto alone = makeMultiModalSuggestion("reference what they are viewing on screen", {});
    EXPECT_EQ(alone.text, "Reference what they are viewing on screen");
    EXPECT_EQ(alone.type, MultiModalSuggestionType::screenAware);
    EXPECT_DOUBLE_EQ(alone.confidence, 0.8);
    EXPECT_DOUBLE_EQ(alone.conversationRelevance, 0.0);
    // 0.5 is the mean of screen relevance 1.0 (every suggestion word is in the screen text,
    // ignoring case) and conversation relevance 0.0.
    EXPECT_DOUBLE_EQ(alone.multiModalScore, 0.5);
    EXPECT_EQ(alone.screenInsight,
              "Based on current screen: reference what they are viewing on screen...");

    const auto withTalk = makeMultiModalSuggestion("Pricing: 40 seats at $12",
                                                   {said("the pricing on screen", "Dana")});
    // "Pricing" on screen picks the pricing suggestion, which names Dana, the one named speaker.
    EXPECT_EQ(withTalk.text, "Reference the pricing information on screen with Dana");
    // "the", "pricing", "on" and "screen" of its eight words were said; none is on screen
    // ("pricing:" is another word).
    EXPECT_DOUBLE_EQ(withTalk.conversationRelevance, 0.5);
    // 0.25 is the mean of screen relevance 0.0 and conversation relevance 0.5.
    EXPECT_DOUBLE_EQ(withTalk.multiModalScore, 0.25);
}

}  // namespace
}  // namespace velko::screen
