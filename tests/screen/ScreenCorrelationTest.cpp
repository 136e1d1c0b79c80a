#include <gtest/gtest.h>

#include <algorithm>

#include "screen/BitmapScreenImage.h"
#include "screen/ScreenCorrelation.h"

namespace velko::screen {
namespace {

ConversationSegment segment(std::string text, std::string speaker = "Participant") {
    ConversationSegment s;
    s.text = std::move(text);
    s.speaker = std::move(speaker);
    return s;
}

ScreenConversationConnection connectionOf(double strength) {
    return {"screen", segment("x"), {"alpha", "beta", "gamma"}, strength};
}

TEST(ScreenCorrelation, WordsAreCutAtEverySingleBlank) {
    EXPECT_EQ(wordSet("a  b"), (std::set<std::string>{"a", "", "b"}));
    EXPECT_EQ(wordSet("Pricing\nPLAN pricing"), (std::set<std::string>{"pricing", "plan"}));
}

TEST(ScreenCorrelation, ASegmentNeedsThreeSharedWordsToConnect) {
    const std::string screen = "pricing plan annual cost";
    struct Case {
        std::string segmentText;
        std::size_t connections;
    } cases[] = {{"the pricing plan", 0}, {"the annual pricing plan", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(findScreenConversationConnections(screen, {segment(c.segmentText)}).size(),
                  c.connections)
            << c.segmentText;
    }
}

TEST(ScreenCorrelation, StrengthIsSharedOverUnionAndGivesAnAlignment) {
    const std::string screen = "Pricing plan annual cost";
    const auto connections =
        findScreenConversationConnections(screen, {segment("the annual pricing plan")});
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_DOUBLE_EQ(connections[0].connectionStrength, 0.6);
    EXPECT_EQ(connections[0].screenSnippet, screen);  // as recognised, not lower-cased
    auto keywords = connections[0].commonKeywords;
    std::sort(keywords.begin(), keywords.end());
    EXPECT_EQ(keywords, (std::vector<std::string>{"annual", "plan", "pricing"}));

    const auto insights = generateScreenContextInsights(screen, connections);
    ASSERT_EQ(insights.size(), 1u);
    EXPECT_EQ(insights[0].type, ScreenContextInsightType::screenConversationAlignment);
    EXPECT_DOUBLE_EQ(insights[0].confidence, 0.6);
    EXPECT_TRUE(insights[0].message.starts_with("Screen content aligns with conversation about: "));
}

TEST(ScreenCorrelation, ConnectionsComeStrongestFirstKeepingTheirOrderOnTies) {
    const auto connections = findScreenConversationConnections(
        "a b c d", {segment("a b c x y z", "first"), segment("a b c d"), segment("a b c x y z w"),
                    segment("a b c q r s", "tie")});
    ASSERT_EQ(connections.size(), 4u);
    EXPECT_DOUBLE_EQ(connections[0].connectionStrength, 1.0);
    EXPECT_EQ(connections[1].conversationSegment.speaker, "first");
    EXPECT_EQ(connections[2].conversationSegment.speaker, "tie");
}

TEST(ScreenCorrelation, InsightsFollowTheStrengthsAndTheScreenLength) {
    const std::string shortText(100, 'x');
    const std::string longText(101, 'x');
    struct Case {
        const char* name;
        std::vector<double> strengths;
        std::string screen;
        std::size_t alignments;
        bool opportunity;
    } cases[] = {
        {"four connections, three insights", {0.9, 0.8, 0.5, 0.4}, longText, 3, false},
        {"0.3 exactly gives none, nor an opportunity", {0.3, 0.2}, longText, 0, false},
        {"no connection, 100 characters", {}, shortText, 0, false},
        {"no connection, 101 characters", {}, longText, 0, true},
    };
    for (const auto& c : cases) {
        std::vector<ScreenConversationConnection> connections;
        for (double s : c.strengths) connections.push_back(connectionOf(s));
        const auto insights = generateScreenContextInsights(c.screen, connections);
        const auto alignments = std::count_if(insights.begin(), insights.end(), [](auto& i) {
            return i.type == ScreenContextInsightType::screenConversationAlignment;
        });
        EXPECT_EQ(std::size_t(alignments), c.alignments) << c.name;
        EXPECT_EQ(insights.size() - alignments == 1, c.opportunity) << c.name;
    }
}

TEST(ScreenCorrelation, RelevanceIsTheWordOverlapOfScreenAndConversation) {
    EXPECT_DOUBLE_EQ(calculateScreenRelevanceScore("a b", {}), 0.0);
    EXPECT_DOUBLE_EQ(calculateScreenRelevanceScore("", {segment("a")}), 0.0);
    // Segments joined with one blank: {a, b, c} against {a, d}.
    EXPECT_DOUBLE_EQ(calculateScreenRelevanceScore("a d", {segment("a b"), segment("c")}), 0.25);
}

TEST(ScreenCorrelation, NothingIsCorrelatedWithoutMetadataOrText) {
    const ScreenData screen(std::make_shared<BitmapScreenImage>(ScreenBitmap(4, 4)), WallTime{},
                            ScreenRect{});
    const ScreenConversationMetadata metadata{{segment("a b c")}, {}, "General discussion", {}, {}};
    EXPECT_FALSE(correlateScreenWithConversation("a b c", screen, std::nullopt, {}));
    EXPECT_FALSE(correlateScreenWithConversation("", screen, metadata, {}));
    const auto context = correlateScreenWithConversation("a b c", screen, metadata, {});
    ASSERT_TRUE(context);
    EXPECT_EQ(context->connections.size(), 1u);
    EXPECT_DOUBLE_EQ(context->relevanceScore, 1.0);
}

TEST(ScreenCorrelation, RecognisedLinesAreTrimmedAndEmptyOnesLeftOut) {
    EXPECT_EQ(joinRecognizedLines({"  Total: 42 \n", "", "   ", "Pay now\n"}),
              "Total: 42\nPay now");
    EXPECT_EQ(joinRecognizedLines({}), "");
}

TEST(ScreenCorrelation, TheRecentSegmentsAreTheLastFive) {
    std::vector<ConversationSegment> buffer;
    for (int i = 0; i < 8; ++i) buffer.push_back(segment(std::to_string(i)));
    const auto recent = lastRecentSegments(buffer);
    ASSERT_EQ(recent.size(), 5u);
    EXPECT_EQ(recent.front().text, "3");
    EXPECT_EQ(recent.back().text, "7");
}

}  // namespace
}  // namespace velko::screen
