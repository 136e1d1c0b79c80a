/*
 * Checks the stage analysis functions one at a time against small synthetic conversations: the
 * stage model's names and successors, keyword scoring, question flow, speaker patterns, timing
 * spans, the merging of score maps and the weighted combination of whole results. Each case builds
 * its segments with make, so only the texts and their spacing vary. Stages, confidences and
 * reasoning strings are compared exactly, which pins each threshold at its boundary.
 */
#include <gtest/gtest.h>

#include "analysis/stages/StageAnalysis.h"
#include "platform/VirtualClock.h"

namespace velko {
namespace {

using S = ConversationStage;
using namespace std::chrono_literals;

// Builds segments with an empty first field, the given text and no speaker, timed from the virtual
// clock's default wall start and rising by spacing; three segments at the default spacing
// therefore span 20 s from first to last.
std::vector<ConversationSegment> make(const std::vector<std::string>& texts,
                                      std::chrono::seconds spacing = 10s) {
    std::vector<ConversationSegment> segments;
    WallTime at = VirtualClock::defaultWallStart();
    for (const auto& text : texts) {
        segments.push_back({"", text, std::nullopt, at, {}, std::nullopt});
        at += spacing;
    }
    return segments;
}

TEST(StageModel, DisplayNamesAndNextStages) {
    EXPECT_EQ(displayName(S::objectionHandling), "Addressing Concerns");
    EXPECT_EQ(displayName(S::followUp), "Follow-up");
    EXPECT_EQ(nextStages(S::closing), std::vector<S>{S::followUp});
    EXPECT_EQ(nextStages(S::introduction), std::vector<S>{S::discovery});
    // Presentation is the one stage here with three successors, and their order is compared as
    // well.
    EXPECT_EQ(nextStages(S::presentation),
              (std::vector<S>{S::objectionHandling, S::closing, S::discovery}));
    ASSERT_EQ(allStages().size(), 6U);
    EXPECT_EQ(allStages().front(), S::introduction);
    EXPECT_EQ(allStages().back(), S::followUp);
}

TEST(StageKeywords, RecentWordsCountOneAndAHalfTimesOlderOnesOnce) {
    struct Case {
        std::vector<std::string> texts;
        S stage;
        float confidence;
        std::string reasoning;
    };
    // The expected confidences fit the score divided by three and capped at 1: 0.6 gives 0.2, 0.9
    // gives 0.3, and 4.6 would give about 1.53, so it is held at 1.0. With no keyword at all the
    // result falls back to discovery at zero.
    const Case cases[] = {
        // "hello" only before the last three segments: its plain weight.
        {{"hello there", "ok", "ok", "ok"}, S::introduction, 0.2F, "Keyword analysis: 0.6 score"},
        // The same word among the last three: 1.5 times, and not counted again.
        {{"ok", "hello there", "ok", "ok"}, S::introduction, 0.3F, "Keyword analysis: 0.9 score"},
        // 4.6 passes the cap; the reasoning keeps the raw score.
        {{"demo show feature capability presentation example", "ok", "ok", "ok"},
         S::presentation,
         1.0F,
         "Keyword analysis: 4.6 score"},
        {{"ok", "ok", "ok"}, S::discovery, 0.0F, "Keyword analysis: 0.0 score"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.front());
        const auto result = analyzeKeywords(make(c.texts));
        EXPECT_EQ(result.stage, c.stage);
        EXPECT_FLOAT_EQ(result.confidence, c.confidence);
        EXPECT_EQ(result.reasoning, c.reasoning);
    }
}

TEST(StageFlow, EarlyQuestionsAgainstLateStatementsAndTheQuestionShare) {
    const std::string q = "Question?";
    const std::string s = "Statement.";
    struct Case {
        std::vector<std::string> texts;
        StageScores expected;
    };
    // Nine segments with one opening question give presentation at 0.6, while three opening
    // questions among nine give nothing. In the five-segment cases the question share decides: 3
    // of 5 is 0.6, above 0.4, so discovery scores 0.6. An empty list scores nothing.
    const Case cases[] = {
        {{q, s, s, s, s, s, s, s, s}, {{S::presentation, 0.6F}}},
        {{q, q, q, s, s, s, s, s, s}, {}},
        // Two of five is the limit itself, in single precision: not above it.
        {{q, s, q, s, s}, {}},
        {{q, q, s, q, s}, {{S::discovery, 0.6F}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.size());
        EXPECT_EQ(analyzeConversationFlow(make(c.texts)), c.expected);
    }
}

TEST(StageSpeakers, LongStatementsPresentAndManyQuestionsDiscover) {
    const std::string longText(120, 'x');
    // Three 120-character statements with no questions score presentation at 0.6; two questions
    // among three segments score discovery at 0.7.
    EXPECT_EQ(analyzeSpeakerPatterns(make({longText, longText, longText})),
              (StageScores{{S::presentation, 0.6F}}));
    EXPECT_EQ(analyzeSpeakerPatterns(make({"Why?", "How?", "Fine."})),
              (StageScores{{S::discovery, 0.7F}}));
}

TEST(StageTiming, SpanLimitsAreExclusive) {
    struct Case {
        std::chrono::seconds spacing;
        StageScores expected;
    };
    // Three segments span twice the spacing, so 149 s gives 298 s, under 300, and 451 s gives 902
    // s, over 900; the two exact limits fall into the gap that scores nothing.
    const Case cases[] = {
        {149s, {{S::introduction, 0.6F}, {S::discovery, 0.7F}}},  // 298 s
        {150s, {}},                                               // exactly 300 s
        {450s, {}},                                               // exactly 900 s
        {451s, {{S::presentation, 0.6F}, {S::closing, 0.5F}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spacing.count());
        EXPECT_EQ(analyzeTiming(make({"a", "b", "c"}, c.spacing)), c.expected);
    }
    // Two segments a second apart give an empty map even though their span is far under 300 s,
    // unlike three segments at 149 s.
    EXPECT_TRUE(analyzeTiming(make({"a", "b"}, 1s)).empty());
}

TEST(StageContext, MeansEachStagesScoresAcrossTheThreeMaps) {
    // Presentation appears in the first and third maps at 0.6 each, so its mean over the maps that
    // hold it stays 0.6 rather than 0.4 over all three; closing's 0.5 loses to it.
    const auto result = analyzeContext({{S::presentation, 0.6F}}, {},
                                       {{S::presentation, 0.6F}, {S::closing, 0.5F}});
    EXPECT_EQ(result.stage, S::presentation);
    EXPECT_FLOAT_EQ(result.confidence, 0.6F);
    EXPECT_EQ(result.reasoning,
              "Context analysis from conversation flow, participant behavior, and timing");
}

TEST(StageCombination, AgreeingAnalysesAddUpByTheirWeights) {
    // Presentation gets 0.5 × 0.4 + 1.0 × 0.3 = 0.5 against discovery's 0.7 × 0.3 = 0.21, and the
    // reasoning joins each input's text with its weight in input order.
    const auto combined = combineStageResults({{{S::presentation, 0.5F, "P"}, 0.4F},
                                               {{S::presentation, 1.0F, "K"}, 0.3F},
                                               {{S::discovery, 0.7F, "C"}, 0.3F}});
    EXPECT_EQ(combined.stage, S::presentation);
    EXPECT_FLOAT_EQ(combined.confidence, 0.5F);
    EXPECT_EQ(combined.reasoning, "P (weight: 0.4); K (weight: 0.3); C (weight: 0.3)");

    // Two full analyses of weight 0.3 make exactly 0.6, not a hair under it.
    const auto two = combineStageResults({{{S::discovery, 0.0F, "P"}, 0.4F},
                                          {{S::closing, 1.0F, "K"}, 0.3F},
                                          {{S::closing, 1.0F, "C"}, 0.3F}});
    EXPECT_EQ(two.stage, S::closing);
    EXPECT_EQ(two.confidence, 0.6F);

    // One analysis alone reaches at most its weight.
    EXPECT_FLOAT_EQ(combineStageResults({{{S::closing, 1.0F, "P"}, 0.4F},
                                         {{S::discovery, 0.0F, "K"}, 0.3F},
                                         {{S::discovery, 0.0F, "C"}, 0.3F}})
                        .confidence,
                    0.4F);
}

TEST(StageSimilarSegments, AverageTheCueScoresOfWhatTheStoreReturned) {
    // The two segments passed in stand for the similar conversations, so the count in the
    // reasoning is their number.
    const auto result = scoreSimilarSegments(make({"Hello, nice to meet you", "hello again"}));
    EXPECT_EQ(result.stage, S::introduction);
    EXPECT_FLOAT_EQ(result.confidence, 0.8F);
    EXPECT_EQ(result.reasoning, "Pattern analysis from 2 similar conversations");

    // With nothing to score the result is discovery at exactly zero, compared without tolerance.
    const auto none = scoreSimilarSegments({});
    EXPECT_EQ(none.stage, S::discovery);
    EXPECT_EQ(none.confidence, 0.0F);
}

}  // namespace
}  // namespace velko
