/*
 * Tests ObjectionDetectionEngine with StageFixture's detector, segment memory, log and loop. It
 * covers keyword, pattern and sentiment detection, how they are merged, and the filter by stage
 * and confidence. It also covers the rest period that limits announcements, the history cap, and
 * response texts that name the other party. The free functions mergeObjections, filterObjections,
 * generateResponseText and otherPartyName are also called directly with worked values.
 */
#include <gtest/gtest.h>

#include "analysis/stages/StageFixture.h"

namespace velko::test {
namespace {

using T = ObjectionType;
using namespace std::chrono_literals;

class ObjectionEngineTest : public StageFixture, public ::testing::Test {
protected:
    // Keeps only the detected objections and drops the responses returned with them.
    std::vector<DetectedObjection> detect(const std::string& text,
                                          const std::vector<ConversationSegment>& context = {}) {
        return objections.detect(text, context).objections;
    }
};

TEST_F(ObjectionEngineTest, ClearObjectionsAreReportedAndPassingMentionsAreNot) {
    struct Case {
        std::string text;
        std::vector<T> reported;
        float confidence;
    };
    // Reported phrases are paired with near-misses that are not reported, such as "this is
    // expensive" with and without "over our budget".
    const Case cases[] = {
        {"That's too expensive for our budget", {T::price}, 0.85F},
        {"this is expensive and over our budget", {T::price}, 0.85F},
        {"I do not know, I don't think so", {T::concern}, 1.0F},
        {"maybe we might", {T::authority}, 1.0F},
        {"this is expensive", {}, 0},
        {"too much money", {}, 0},
        {"The price is fine", {}, 0},
        {"maybe later", {}, 0},
        // Weights that add up to 1.6 pass, in single precision: 0.8 + 0.8 does, 0.9 + 0.7
        // (1.5999999) does not.
        {"not ready, no time", {T::timing}, 0.8F},
        {"too soon, wait", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        loop.advance(10s);  // past the previous report's rest
        const auto found = detect(c.text);
        std::vector<T> types;
        for (const auto& objection : found) types.push_back(objection.type);
        EXPECT_EQ(types, c.reported);
        if (!found.empty()) {
            // Only the first objection's confidence is checked, as each reported case yields a
            // single type.
            EXPECT_FLOAT_EQ(found.front().confidence, c.confidence);
        }
    }
}

TEST_F(ObjectionEngineTest, KeywordObjectionsCarryTheirKeywordsAndTheCurrentStage) {
    // The stage set on the detector is copied onto each objection found afterwards.
    detector.updateStage(ConversationStage::presentation, 0.8F);
    const auto found = detect("this is expensive and over our budget");
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].keywords, (std::vector<std::string>{"expensive", "budget"}));
    EXPECT_EQ(found[0].detectionMethod, "keywords");
    EXPECT_EQ(found[0].triggerText, "this is expensive and over our budget");
    EXPECT_EQ(found[0].conversationStage, ConversationStage::presentation);
    EXPECT_EQ(objections.currentObjection.get()->type, T::price);
    // The 0.85 confidence is logged as a percentage with one decimal.
    EXPECT_TRUE(log.contains("🚫 [OBJECTION] Updated current objection: Price/Budget (85.0%)"));
    EXPECT_TRUE(log.contains("🚫 [OBJECTION] Detected 1 objections in 0.00s"));
}

TEST_F(ObjectionEngineTest, TheMemorysSegmentsAddPatternObjections) {
    recent.segments.set({segment("Honestly this is too expensive and over budget, but we like it"),
                         segment("too expensive, really")});  // no objection marker
    // Despite the double space, the memory's first segment makes this a "patterns" detection with
    // full confidence.
    const auto found = detect("too  expensive");
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].type, T::price);
    EXPECT_EQ(found[0].detectionMethod, "patterns");
    EXPECT_FLOAT_EQ(found[0].confidence, 1.0F);
}

TEST_F(ObjectionEngineTest, AFailedRetrievalLeavesKeywordsAndSentiment) {
    // The memory's failure is logged as a warning; keyword and sentiment detection still report
    // the price objection.
    recent.fails = true;
    const auto found = detect("That's too expensive for our budget");
    EXPECT_TRUE(log.contains("⚠️ [OBJECTION] Pattern detection failed: No authenticated user"));
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].type, T::price);
}

TEST_F(ObjectionEngineTest, AnObjectionInTheWindowIsAnsweredEveryCycleButAnnouncedOnce) {
    // The summary and the action context ask about the same window within one 8 s cycle, and the
    // next cycle asks again: each gets the objection while its words are still in the window.
    const std::string window = "That's too expensive for our budget";
    std::vector<std::size_t> counts;
    // The advances add up, so the calls come at 0, 0, 8, 16 and 24 s.
    for (const auto at : {0s, 0s, 8s, 8s, 8s}) {
        loop.advance(at);
        const auto answer = objections.detect(window, {});
        counts.push_back(answer.objections.size());
        EXPECT_EQ(answer.responses.size(), answer.objections.size());
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 1, 1, 1}));
    // Announced at 0 s and again at 16 s, the first call 10 s or more after the last one.
    EXPECT_EQ(objections.objectionHistory.get().size(), 2U);
    EXPECT_EQ(log.count("🚫 [OBJECTION] Updated current objection: Price/Budget (85.0%)"), 2U);

    // At 32 s the new window holds no objection, so none is returned, yet currentObjection keeps
    // the last one for the panel.
    loop.advance(8s);
    EXPECT_TRUE(detect("Thanks, that answers it").empty());        // out of the window: gone
    EXPECT_EQ(objections.currentObjection.get()->type, T::price);  // the panel's news stays
}

TEST_F(ObjectionEngineTest, TheHistoryKeepsTheLatestFifty) {
    // Each detection is 10 s after the previous one, past the rest period, so all 51 enter the
    // history and the oldest, #0, is dropped.
    for (int i = 0; i < 51; ++i) {
        ASSERT_EQ(detect("That's too expensive for our budget #" + std::to_string(i)).size(), 1U);
        loop.advance(10s);
    }
    const auto history = objections.objectionHistory.get();
    ASSERT_EQ(history.size(), 50U);
    EXPECT_EQ(history.front().triggerText, "That's too expensive for our budget #1");
    EXPECT_EQ(history.back().triggerText, "That's too expensive for our budget #50");
}

TEST_F(ObjectionEngineTest, TheStrongestTwoGetResponsesNamingTheOtherParty) {
    const auto context =
        std::vector<ConversationSegment>{segment("Our Finance team reviews this", 20s, "Dana"),
                                         segment("Sure, Acme can help", 10s, "You")};
    const auto result = objections.detect(
        "Too expensive for our budget, we are comparing a competitor, my boss needs approval",
        context);
    // Three types are found, but only the first two in the result's order get responses.
    ASSERT_EQ(result.objections.size(), 3U);
    ASSERT_EQ(result.responses.size(), 2U);
    EXPECT_EQ(result.responses[0].objection.type, result.objections[0].type);
    EXPECT_EQ(result.responses[1].objection.type, result.objections[1].type);
    for (const auto& response : result.responses) {
        EXPECT_FLOAT_EQ(response.confidence, 0.8F);
        EXPECT_EQ(response.contextReferences,
                  (std::vector<std::string>{"Finance", "Sure,", "Acme"}));
    }
    const DetectedObjection price{T::price, 0.85F, "", {}, "keywords", {}, {}};
    // "You" is the user, so Dana is named as the other party.
    EXPECT_EQ(generateResponseText(price, context),
              "Address Dana's pricing concerns by discussing value and ROI");
}

TEST(ObjectionResponses, TheUserAndGenericLabelsAreNeverTheOtherPartysName) {
    const auto said = [](std::vector<std::optional<std::string>> speakers) {
        std::vector<ConversationSegment> context;
        for (auto& speaker : speakers) context.push_back({"", "text", speaker, {}, {}, {}});
        return context;
    };
    struct Case {
        std::vector<std::optional<std::string>> speakers;
        std::string name;
    };
    const Case cases[] = {
        {{}, "them"},
        {{"You", "Participant", "Unknown", "unknown", "YOU", "Speaker", std::nullopt}, "them"},
        {{"Dana", "You"}, "Dana"},
        {{"Dana", "Lee", "you"}, "Lee"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(otherPartyName(said(c.speakers), "them"), c.name);
    }
    const DetectedObjection timing{T::timing, 0.9F, "", {}, "keywords", {}, {}};
    // With no other party, the response text says "their" rather than a name.
    EXPECT_EQ(generateResponseText(timing, said({"You"})),
              "Understand their timeline constraints and propose flexible options");
}

TEST(ObjectionFilter, TheIntroductionNeedsPointNine) {
    const auto made = [](float confidence, ConversationStage stage) {
        return DetectedObjection{T::price, confidence, "", {}, "keywords", {}, stage};
    };
    using CS = ConversationStage;
    // In the introduction, 0.85 falls short of the 0.9 required there.
    EXPECT_TRUE(filterObjections({made(0.85F, CS::introduction)}).empty());
    EXPECT_EQ(filterObjections({made(0.85F, CS::discovery)}).size(), 1U);
    EXPECT_EQ(filterObjections({made(0.9F, CS::introduction)}).size(), 1U);
    // Outside the introduction, 0.79 is still below the bar, while 0.85 in discovery passes.
    EXPECT_TRUE(filterObjections({made(0.79F, CS::closing)}).empty());
}

TEST(ObjectionMerge, AgreeingDetectorsAddUpByTheirWeightsAndKeepTheFirstsRecord) {
    const auto made = [](float confidence, const char* method, std::vector<std::string> keywords) {
        return DetectedObjection{T::authority, confidence, method, std::move(keywords),
                                 method,       {},         {}};
    };
    // The empty second detector adds nothing to the divisor: (0.4 × 0.8 + 0.2 × 1.0) / 0.6 = 0.52
    // / 0.6 ≈ 0.867. The keywords are joined in detector order, and the first detector's method is
    // kept.
    const auto merged = mergeObjections({{{made(0.8F, "keywords", {"boss", "approval"})}, 0.4F},
                                         {{}, 0.4F},
                                         {{made(1.0F, "sentiment", {"maybe", "might"})}, 0.2F}});
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_FLOAT_EQ(merged[0].confidence, (0.4F * 0.8F + 0.2F * 1.0F) / 0.6F);
    EXPECT_EQ(merged[0].detectionMethod, "keywords");
    EXPECT_EQ(merged[0].keywords, (std::vector<std::string>{"boss", "approval", "maybe", "might"}));
    // A detector alone keeps its own confidence.
    EXPECT_EQ(mergeObjections({{{made(0.85F, "keywords", {})}, 0.4F}})[0].confidence, 0.85F);
}

}  // namespace
}  // namespace velko::test
