/*
 * Tests TopicCoachingAnalysis against fake engines, a manual loop and a recording pause pipeline.
 * extract schedules an extraction for speaker "Dana" and runs the loop until idle. The fixture's
 * callbacks record every coaching suggestion and topic report in events, so tests can check both
 * content and order. The destructor drains the loop so queued work finishes before the members go.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ManualMainLoop.h"
#include "speech/TopicCoachingAnalysis.h"
#include "support/FakeEngines.h"
#include "support/LogCapture.h"
#include "support/TopicRecords.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// One topic the coaching finds relevant when above 0.5, with an entity beside it.
TopicExtraction pricingAt(float relevance) {
    return {{test::topicRecord("pricing", relevance, "business")},
            {test::entityRecord("Acme", EntityType::organization, 0.9F)},
            0.8F};
}

// The stage pipeline's side of a pause: the contexts it was handed.
struct RecordedStagePause final : StagePauseCoaching {
    void generatePauseBasedCoaching(const std::string& context) override {
        contexts.push_back(context);
    }
    std::vector<std::string> contexts;
};

class TopicCoachingAnalysisTest : public ::testing::Test {
protected:
    TopicCoachingAnalysisTest() {
        // By default the rule engine finds pricing at 0.84, above the 0.5 bar, and the pattern
        // engine finds one topic at 0.4.
        fakes.ruleExtraction.set(pricingAt(0.84F));
        fakes.patternTopics.set({test::topicRecord("pattern", 0.4F, "general")});
        analysis.onTopicExtracted = [this](const auto& found, const auto&) {
            events.push_back("topics:" + std::to_string(found.size()));
        };
        analysis.onTopicCoachingSuggestion = [this](const TopicCoachingSuggestion& suggestion) {
            events.push_back("suggestion:" + suggestion.suggestionText);
        };
    }
    // Members are destroyed in reverse declaration order, so analysis goes before loop. Running
    // the loop first lets queued tasks finish while analysis still exists.
    ~TopicCoachingAnalysisTest() override { loop.runUntilIdle(); }

    void extract(const std::string& text) {
        analysis.scheduleTopicExtraction(text, std::string("Dana"));
        loop.runUntilIdle();
    }

    ManualMainLoop loop;
    TaskPool pool;
    test::LogCapture log;
    test::FakeEngines fakes;
    AnalysisEngines engines = fakes.engines();
    RecordedStagePause stagePause;
    // Declared after every member it is built from, because members are initialised in declaration
    // order.
    TopicCoachingAnalysis analysis{engines, stagePause, loop, pool};
    std::vector<std::string> events;
};

// At 4.9 s after the first run the call is dropped; at exactly 5.0 s it runs again.
TEST_F(TopicCoachingAnalysisTest, ExtractionRunsAtMostOnceInFiveSeconds) {
    extract("first");  // the first is never throttled
    loop.advance(4900ms);
    extract("too soon");
    loop.advance(100ms);
    extract("five seconds on");
    EXPECT_EQ(fakes.ruleTexts.get(), (std::vector<std::string>{"first", "five seconds on"}));
}

// 100 characters use rules only, while 101 also ask for pattern topics, giving 1 + 1 = 2 topics.
// The 5 s gap keeps the throttle from dropping the second call.
TEST_F(TopicCoachingAnalysisTest, LongTextsAlsoGetPatternTopics) {
    extract(std::string(100, 'a'));
    EXPECT_EQ(fakes.patternCalls, 0);
    loop.advance(5s);
    extract(std::string(101, 'a'));
    EXPECT_EQ(fakes.patternCalls, 1);
    EXPECT_EQ(events.back(), "topics:2");
}

// Suggestions are reported in the engine's order, and all of them come before the topic report.
TEST_F(TopicCoachingAnalysisTest, RelevantTopicsAskForCoachingBeforeReportingTheTopics) {
    fakes.coachingSuggestions.set({test::suggestionRecord("Ask about budget", 0.9F),
                                   test::suggestionRecord("Mention the discount", 0.7F)});
    extract("the price is high");
    EXPECT_EQ(events, (std::vector<std::string>{"suggestion:Ask about budget",
                                                "suggestion:Mention the discount", "topics:1"}));

    events.clear();
    loop.advance(5s);
    // A coaching failure is logged, and neither suggestions nor topics are reported for that text.
    fakes.coachingFailure.set("engine down");
    extract("the price again");
    EXPECT_TRUE(log.contains("❌ [SPEECH] Topic extraction failed: engine down"));
    EXPECT_TRUE(events.empty());

    loop.advance(5s);
    // Not above 0.5: no coaching asked, topics still reported.
    fakes.ruleExtraction.set(pricingAt(0.5F));
    extract("weather");
    // Still the two earlier requests: a relevance of exactly 0.5 asks for nothing.
    EXPECT_EQ(fakes.coachingTexts.get().size(), 2U);
    EXPECT_EQ(events, std::vector<std::string>{"topics:1"});
}

TEST_F(TopicCoachingAnalysisTest, PauseAnalysesAskTopicCoachingByModeOrFallBack) {
    // Fast mode never asks the coaching engine and returns a fixed local suggestion at 0.8 with
    // high priority.
    const auto fast = analysis.performCoachingAnalysis(CoachingMode::fast, "pause");
    EXPECT_TRUE(fakes.coachingTexts.get().empty());
    EXPECT_EQ(fast.text, "Ask about their main priorities");
    EXPECT_EQ(fast.confidence, 0.8F);
    EXPECT_EQ(fast.priority, SuggestionPriority::high);
    EXPECT_TRUE(log.contains("📝 [2-PIPELINE] Local coaching suggestion generated"));

    const auto quality = analysis.performCoachingAnalysis(CoachingMode::quality, "pause");
    EXPECT_EQ(fakes.coachingTexts.get().size(), 1U) << "quality always asks";
    EXPECT_EQ(quality.text, "Focus on their specific requirements");
    EXPECT_EQ(quality.confidence, 0.95F);

    analysis.setTopicExtractionEnabled(true);
    fakes.coachingSuggestions.set({test::suggestionRecord("Ask who signs", 0.66F)});
    // With topic extraction enabled, balanced mode takes the text and confidence of the engine's
    // first suggestion.
    const auto balanced = analysis.performCoachingAnalysis(CoachingMode::balanced, "pause");
    EXPECT_EQ(balanced.text, "Ask who signs");
    EXPECT_EQ(balanced.confidence, 0.66F);

    fakes.coachingFailure.set("engine down");
    // analyze surfaces an engine failure as a runtime_error instead of a fallback.
    EXPECT_THROW(analysis.analyze(CoachingMode::quality, "pause"), std::runtime_error);

    // Pause coaching is handed unchanged to the stage pipeline.
    analysis.generatePauseBasedCoaching("so what now");
    EXPECT_EQ(stagePause.contexts, std::vector<std::string>{"so what now"});
}

}  // namespace
}  // namespace velko
