/*
 * Exercises EnhancedContextGatherer against the fixture's scripted engines and manual clock. It
 * covers how the engines' topics, entities, objections and stage are merged into one context, and
 * when pattern topics are requested. It checks when personalisation and screen insights appear,
 * and when a gathering is answered from the last stored context. Reuse shows through stageCalls,
 * which the stage engine's hook bumps on each detection. A reused context leaves the count
 * unchanged and keeps the old stage, while a fresh gathering raises it and picks up the newly
 * scripted stage.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "coaching/CoachingFixture.h"
#include "support/TopicRecords.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;
using coaching::EnhancedContextGatherer;

// A capture of which only the recognised text matters here.
class BlankScreen final : public ScreenImage {
public:
    int width() const override { return 1; }
    int height() const override { return 1; }
    PNGEncoding encodePNG(int) const override { return EncodingFailure::noBitmap; }
};

class EnhancedContextGathererTest : public CoachingFixture, public ::testing::Test {
protected:
    EnhancedContextGathererTest() {
        // The hook runs inside each stage detection, so counts taken before and after a gathering
        // tell a fresh run from a reuse.
        engines.duringStageDetection = [this] { ++stageCalls; };
    }
    // Atomic because the threaded test's gatherings bump it from several threads at once.
    std::atomic<int> stageCalls{0};
};

TEST_F(EnhancedContextGathererTest, ShapesTheEnginesAnswersIntoOneContext) {
    setTopics({{"pricing", 0.7F}, {"api", 0.9F}},
              {test::entityRecord("Dana", EntityType::person, 0.9F)});
    setStage(ConversationStage::closing);
    DetectedObjection price;
    price.type = ObjectionType::price;
    engines.objections.set({price});
    const auto segments = conversation({{"Dana", "What would the pricing be for the api?"}});

    const auto context = gatherer.gatherEnhancedContext(segments);

    ASSERT_EQ(context.topics.size(), 2U);
    EXPECT_EQ(context.topics[0].topic, "pricing");
    // Relevance times ten in single precision, then widened.
    EXPECT_EQ(context.topics[0].importance, static_cast<double>(0.7F * 10.0F));
    EXPECT_EQ(context.topics[1].topic, "api");
    ASSERT_EQ(context.entities.size(), 1U);
    EXPECT_EQ(context.entities[0].text, "Dana");
    ASSERT_EQ(context.objections.size(), 1U);
    EXPECT_EQ(context.objections[0].type, ObjectionType::price);
    EXPECT_EQ(context.conversationStage, ConversationStage::closing);
    EXPECT_TRUE(context.stageTransitions.empty());
    EXPECT_EQ(context.stageSpecificContext,
              "Stage: Closing - Focus: Securing commitment and next steps");
    // With one segment, the rule extractor receives exactly that segment's text.
    EXPECT_EQ(engines.ruleTexts.get(),
              std::vector<std::string>{"What would the pricing be for the api?"});
    EXPECT_TRUE(
        log.contains("🧠 [ENHANCED CONTEXT] Gathering Priority 3-5 intelligence data..."));
    EXPECT_TRUE(log.contains(
        "🧠 [ENHANCED CONTEXT] Gathered: 2 topics, 1 entities, 1 objections, stage: Closing"));
}

// objectionHandling is the one stage shown under another name, Addressing Concerns.
TEST_F(EnhancedContextGathererTest, EveryStageHasItsFocusLine) {
    // clang-format off
    const std::pair<ConversationStage, const char*> cases[] = {
        {ConversationStage::introduction,      "Stage: Introduction - Focus: Building rapport and understanding needs"},
        {ConversationStage::discovery,         "Stage: Discovery - Focus: Uncovering pain points and requirements"},
        {ConversationStage::presentation,      "Stage: Presentation - Focus: Demonstrating value and solutions"},
        {ConversationStage::objectionHandling, "Stage: Addressing Concerns - Focus: Addressing concerns and objections"},
        {ConversationStage::closing,           "Stage: Closing - Focus: Securing commitment and next steps"},
        {ConversationStage::followUp,          "Stage: Follow-up - Focus: Following up and maintaining relationship"},
    };
    // clang-format on
    for (const auto& [stage, line] : cases) {
        EXPECT_EQ(EnhancedContextGatherer::buildStageSpecificContext(stage), line);
    }
}

// Pattern topics are asked for only when the joined text exceeds 100 characters: 100 'a' stay out
// and 101 join; 99 'a' plus e and a combining acute is 100 characters, so it stays out, while 100
// 'a' plus the same pair makes 101 and joins.
TEST_F(EnhancedContextGathererTest, PatternTopicsJoinOnlyBeyondOneHundredCharacters) {
    engines.patternTopics.set({test::topicRecord("roadmap", 0.5F, "general")});
    struct Case {
        std::string text;
        int patternCalls;
        std::size_t topics;
    };
    // Characters are counted as people see them: "é" written as two scalars is one.
    const Case cases[] = {
        {std::string(100, 'a'), 0, 0},
        {std::string(101, 'a'), 1, 1},
        {std::string(99, 'a') + "e\u0301", 0, 0},
        {std::string(100, 'a') + "e\u0301", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        // Reset per case so each expectation counts only its own gathering.
        engines.patternCalls = 0;
        const auto context = gatherer.gatherEnhancedContext(conversation({{"Ann", c.text}}));
        EXPECT_EQ(engines.patternCalls, c.patternCalls);
        EXPECT_EQ(context.topics.size(), c.topics);
    }
}

TEST_F(EnhancedContextGathererTest, TheJoinedTextOfSeveralSegmentsCountsTheSpaces) {
    engines.patternTopics.set({test::topicRecord("roadmap", 0.5F, "general")});
    // 50 + 1 + 50 = 101 characters once joined.
    gatherer.gatherEnhancedContext(
        conversation({{"Ann", std::string(50, 'a')}, {"Ben", std::string(50, 'b')}}));
    EXPECT_EQ(engines.patternCalls, 1);
}

TEST_F(EnhancedContextGathererTest, ThePersonalisationContextNeedsACoachingProfile) {
    const auto segments = conversation({{"Ann", "Hello there"},
                                        {std::nullopt, "Hi"},
                                        {"unknown", "Good morning"},
                                        {"Ann", "Shall we?"}});
    // Without a coaching profile, the gathered context carries no personalisation.
    EXPECT_FALSE(gatherer.gatherEnhancedContext(segments).personalizationContext);

    engines.hasProfile = true;
    // Called directly because gathering the same segments again this soon would be answered from
    // the context just stored without personalisation.
    const auto context = gatherer.buildPersonalizationContext(segments);
    ASSERT_TRUE(context);
    std::vector<std::string> texts;
    for (const auto& segment : context->conversation) texts.push_back(segment.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello there", "Hi", "Good morning", "Shall we?"}));
    EXPECT_EQ(context->currentStage, "unknown");
    // Ann's two lines give one entry, and unknown appears once even though two segments could
    // supply it.
    EXPECT_EQ(context->participants, (std::vector<std::string>{"Ann", "unknown"}));
    EXPECT_EQ(context->timeContext, loop.clock().wallNow());
    EXPECT_FALSE(context->screenContent);
}

TEST_F(EnhancedContextGathererTest, ScreenInsightsNeedACaptureOfTheScreen) {
    ActionableInsight insight;
    insight.description = "Price table on screen";
    engines.insights.set({insight});
    const auto segments = conversation({{"Ann", "Let me share my screen"}});
    // With no screen captured, the insight engine's answer is not used and no screen text is sent.
    EXPECT_TRUE(gatherer.gatherEnhancedContext(segments).multiModalInsights.empty());
    EXPECT_TRUE(engines.screenTexts.get().empty());

    engines.latestScreen.set(
        ScreenData(std::make_shared<BlankScreen>(), WallTime{}, ScreenRect{}, "Plan  Price"));
    // Seven seconds on, the same segments are past the six-second reuse, so this gathering runs
    // afresh and sees the capture.
    loop.advance(7s);
    const auto context = gatherer.gatherEnhancedContext(segments);
    ASSERT_EQ(context.multiModalInsights.size(), 1U);
    EXPECT_EQ(context.multiModalInsights[0].description, "Price table on screen");
    EXPECT_EQ(engines.screenTexts.get().size(), 1U);
}

TEST_F(EnhancedContextGathererTest, TheSameSegmentsAreAnsweredFromTheLastContextForSixSeconds) {
    struct Case {
        const char* name;
        std::chrono::seconds age;  // of every segment at the first gathering
        Duration wait;             // before the second
        bool reused;
    };
    // Reuse holds while the wait is under six seconds, so 6s minus 1ms reuses and exactly 6s does
    // not; age alone does not stop it, as 60-second-old segments are reused, but segments aged 27
    // seconds that reach 31 during a 4-second wait are gathered afresh.
    const Case cases[] = {
        {"young, soon after", 0s, 5s, true},
        {"old, soon after", 60s, 5s, true},
        {"just under six seconds", 0s, 6s - 1ms, true},
        {"six seconds later", 0s, 6s, false},
        {"one crossed thirty seconds of age", 27s, 4s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An hour on, nothing stored by an earlier case can be reused, so the first gathering is
        // always fresh.
        loop.advance(1h);  // nothing stored before stays usable
        const auto segments =
            conversation({{"Ann", "We need a new CRM", c.age}, {"Ben", "Tell me more", c.age}});
        const auto first = gatherer.gatherEnhancedContext(segments);
        const int before = stageCalls;
        // Clearing the log leaves only the second gathering's cache message to look for.
        log.clear();
        loop.advance(c.wait);
        // The new stage makes a fresh gathering visible: reuse keeps the first stage, a fresh one
        // reports presentation.
        setStage(ConversationStage::presentation);

        const auto second = gatherer.gatherEnhancedContext(segments);

        EXPECT_EQ(log.contains("🚀 [ENHANCED CONTEXT CACHE] Using cached enhanced context"),
                  c.reused);
        EXPECT_EQ(stageCalls - before, c.reused ? 0 : 1);
        EXPECT_EQ(second.conversationStage,
                  c.reused ? first.conversationStage : ConversationStage::presentation);
        setStage(ConversationStage::discovery);
    }
}

// Nothing said yet gives the same key to every user: the leaving user's context is not handed to
// the next, whether it was stored before they left or by a gathering that ended afterwards.
TEST_F(EnhancedContextGathererTest, TheLeavingUsersContextIsNotHandedToTheNext) {
    // With false, the account ends after a gathering has stored its context; with true, it ends
    // from inside the stage detection while a gathering is under way.
    for (const bool underWay : {false, true}) {
        SCOPED_TRACE(underWay ? "gathered as they left" : "gathered before they left");
        loop.advance(1h);
        setStage(ConversationStage::closing);
        if (underWay) {
            engines.duringStageDetection = [this, ended = false]() mutable {
                ++stageCalls;
                // std::exchange lets only the first detection end the account, so the later
                // gathering in this case runs undisturbed.
                if (!std::exchange(ended, true)) gatherer.endAccount();
            };
            (void)gatherer.gatherEnhancedContext({});
        } else {
            (void)gatherer.gatherEnhancedContext({});
            gatherer.endAccount();
        }
        setStage(ConversationStage::discovery);
        const int before = stageCalls;

        // Both orders must end in a fresh detection that reports discovery, not the closing stage
        // gathered for the user who left.
        const auto next = gatherer.gatherEnhancedContext({});

        EXPECT_EQ(stageCalls, before + 1);
        EXPECT_EQ(next.conversationStage, ConversationStage::discovery);
    }
}

TEST_F(EnhancedContextGathererTest, AnyChangeOfTheSegmentsChangesTheKey) {
    const auto segments = conversation({{"Ann", "We need a new CRM"}, {"Ben", "Tell me more"}});
    const auto key = gatherer.contextKey(segments);
    EXPECT_EQ(gatherer.contextKey(segments), key);

    auto edited = segments;
    edited[1].text = "Tell me more.";
    auto shorter = segments;
    shorter.pop_back();
    auto longer = segments;
    longer.push_back(conversation({{"Ann", "Sure"}})[0]);
    auto later = segments;
    later[1].timestamp += 1s;
    // A one-character edit, a dropped or added segment, and a timestamp one second later each give
    // a new key.
    for (const auto& changed : {edited, shorter, longer, later}) {
        EXPECT_NE(gatherer.contextKey(changed), key);
    }
    // Nothing is said yet: a key all the same.
    EXPECT_FALSE(gatherer.contextKey({}).empty());
}

TEST_F(EnhancedContextGathererTest, AnEmptyListStillGetsAContext) {
    const auto context = gatherer.gatherEnhancedContext({});
    // An empty list still sends one empty text to the rule extractor and still runs stage
    // detection, giving discovery and its focus line.
    EXPECT_EQ(engines.ruleTexts.get(), std::vector<std::string>{""});
    EXPECT_EQ(context.conversationStage, ConversationStage::discovery);
    EXPECT_TRUE(context.stageSpecificContext);
}

TEST_F(EnhancedContextGathererTest, GatheringsFromSeveralThreadsAtOnceEachGetAContext) {
    setTopics({{"pricing", 0.7F}});
    const auto first = conversation({{"Ann", "What about pricing?"}});
    const auto second = conversation({{"Ben", "And the pricing for teams?"}});
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    // Eight threads alternate between two conversations, and every one must come back with the
    // single scripted topic.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const auto context = gatherer.gatherEnhancedContext(i % 2 ? first : second);
            if (context.topics.size() == 1) ++answered;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, 8);
    // The two conversations have different keys, so there are at least two detections; how many
    // more depends on how the threads interleave with reuse.
    EXPECT_GE(stageCalls, 2);
}

}  // namespace
}  // namespace velko::test
