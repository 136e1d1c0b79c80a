/*
 * Drives ActionResolutionPipeline on a manual main loop with a real task pool, a segment fetch
 * supplied by the fixture, a scripted context source, and a fake model whose delay and failure the
 * tests set. A click calls resolveAction and then runs the loop until idle without moving virtual
 * time, so a delayed model answer stays pending until the test advances the clock. The fixture
 * records every publication of executed results, failures, the busy flag and the last result. It
 * also reads the cache scope through a lambda, so a test can switch user or session midway. The
 * cases cover segment choice and order, the five-minute cache, the 20-second timeout, the
 * three-action limit, cancellation, scope isolation and account sign-out.
 */
#include <gtest/gtest.h>

#include "ResolutionFakes.h"
#include "coaching/ActionPrompt.h"
#include "coaching/ActionResolutionPipeline.h"
#include "memory/TemporalWeighting.h"
#include "model/ConversationParties.h"
#include "platform/ManualMainLoop.h"
#include "platform/TaskPool.h"
#include "platform/text/Text.h"
#include "support/AccountEvents.h"
#include "support/LogCapture.h"

namespace velko::coaching::pipeline_test {
namespace {

using namespace std::chrono_literals;
using resolution_test::action;
using resolution_test::FakeActionModel;
using resolution_test::ScriptedContextSource;
using resolution_test::spoken;
using Type = ContextualAction::ActionType;
using Resolution = Future<ActionExecutionResult>;

std::vector<std::string> textsOf(const Segments& segments) {
    std::vector<std::string> texts;
    for (const auto& segment : segments) texts.push_back(segment.text);
    return texts;
}

// What a finished resolution said: "success", or the error's description.
std::string outcomeOf(const Resolution& resolution) {
    try {
        resolution.result();
        return "success";
    } catch (const std::exception& error) {
        return error.what();
    }
}

class ActionResolutionPipelineTest : public testing::Test {
protected:
    // Fourteen segments said ten seconds apart, and as the memory's weighted retrieval hands
    // them: most useful first, not in the order said.
    struct Call {
        // Segment i is 140 − 10·i seconds old, so s0 is 140 s old and s13 is 10 s old. Every third
        // segment, starting with s0, gets one speaker name and the rest get the other.
        explicit Call(WallTime now) {
            for (int i = 0; i < 14; ++i) {
                said.push_back(spoken("s" + std::to_string(i), i % 3 ? "Ann" : "Ben",
                                      now - std::chrono::seconds(140 - 10 * i)));
            }
            // weighted holds the same fourteen segments in the memory's ranking, which is what the
            // pipeline receives through fetchRecent.
            weighted = applyTemporalWeighting(said, now);
        }
        Segments said;
        Segments weighted;
    };

    // Clicks on the main loop and lets the work run as far as it goes without moving time.
    Resolution click(const ContextualAction& clicked, const CancellationToken& token = {}) {
        // Time does not move here, so a model given a delay stays pending until the test advances
        // the loop.
        Resolution resolution = pipeline->resolveAction(clicked, token);
        loop.runUntilIdle();
        return resolution;
    }

    // Counts each fetch so a test can show that a cache hit skips it. When a failure text is
    // configured, it throws that text instead of returning segments.
    Segments fetchRecent() {
        ++fetches;
        if (const auto failing = fetchFailure.get()) throw std::runtime_error(*failing);
        return recent;
    }

    // Members are built in declaration order. The clock must exist before call reads the time, and
    // pipeline must come after every dependency it is handed.
    ManualMainLoop loop;
    const Call call{loop.clock().wallNow()};  // before the log: the weighting's lines are not ours
    test::LogCapture log;
    TaskPool pool;
    Segments said = call.said;        // oldest first
    Segments recent = call.weighted;  // as the memory hands them
    std::atomic<int> fetches{0};
    Guarded<std::optional<std::string>> fetchFailure;
    ScriptedContextSource context;
    FakeActionModel model{loop.clock()};
    NotificationCenter notifications;
    ActionCacheScope scope{"u-ana", "session-1"};
    // The fetch and scope dependencies are lambdas over fixture members, so later changes to
    // recent, fetchFailure or scope take effect on the pipeline's next call.
    std::unique_ptr<ActionResolutionPipeline> pipeline =
        std::make_unique<ActionResolutionPipeline>(ActionResolutionPipeline::Dependencies{
            loop, pool, [this] { return fetchRecent(); }, context, model, [this] { return scope; },
            notifications});

    std::vector<std::string> executed;
    std::vector<std::string> failed;
    std::vector<bool> processing;
    int lastResults = 0;
    // The subscriptions are declared after pipeline, so they are destroyed before it.
    Subscription executedSubscription = pipeline->actionExecutedPublisher().subscribe(
        [this](const ActionExecutionResult& result) { executed.push_back(result.response.id); });
    Subscription failedSubscription = pipeline->actionFailedPublisher().subscribe(
        [this](const ActionExecutionError& error) { failed.push_back(error.what()); });
    // This subscriber receives the flag's current value first, which is why every recorded
    // sequence starts with false.
    Subscription processingSubscription =
        pipeline->isProcessingAction().subscribe([this](bool busy) { processing.push_back(busy); });
    // dropFirst skips the value the stream holds at subscription, so lastResults counts only the
    // results published afterwards.
    Subscription lastSubscription = pipeline->lastActionResult().stream().dropFirst().subscribe(
        [this](const auto&) { ++lastResults; });
};

// Exactly one model call is made, over ten segments. The ten are the highest-ranked entries of the
// weighted list, put back into spoken order before they reach the context source, the result and
// the prompt. The prompt is compared whole against buildUnifiedPrompt over those same segments.
TEST_F(ActionResolutionPipelineTest, ClickIsAnsweredFromOneModelCallOverTheTenMostUseful) {
    const auto clicked = action("Ask about their budget");
    const Resolution resolution = click(clicked);

    ASSERT_TRUE(resolution.isReady());
    const ActionExecutionResult result = resolution.result();
    EXPECT_EQ(result.response.content, "Ask which quarter their budget resets.");
    EXPECT_EQ(result.action, clicked);
    // The ten the weighting ranks first, read in the order they were said. A minute's age costs
    // more than two: s9, 50 s old, ranks below s3, 110 s old.
    const std::vector<std::string> mostUseful{"s3", "s4",  "s5",  "s6",  "s7",
                                              "s8", "s10", "s11", "s12", "s13"};
    // Guards the premise: if the weighting had kept the spoken order, sorting it back would prove
    // nothing.
    ASSERT_NE(textsOf(recent), textsOf(said));
    EXPECT_EQ(textsOf(inTimeOrder(Segments(recent.begin(), recent.begin() + 10))), mostUseful);
    EXPECT_EQ(textsOf(result.context.relevantSegments), mostUseful);
    ASSERT_EQ(context.asked().size(), 1u);
    EXPECT_EQ(textsOf(context.asked().front()), mostUseful);
    ASSERT_EQ(model.prompts().size(), 1u);
    // used is the ten in time order: said[3..13] without s9, which sits at index 6 once the first
    // three are dropped.
    Segments used(said.begin() + 3, said.end());
    used.erase(used.begin() + 6);  // s9
    EXPECT_EQ(model.prompts().front(),
              buildUnifiedPrompt(clicked, ActionResolutionStrategy::automatic, used,
                                 context.context.get(), loop.clock().wallNow()));

    ASSERT_TRUE(pipeline->lastActionResult().get());
    EXPECT_EQ(pipeline->lastActionResult().get()->response.id, result.response.id);
    EXPECT_EQ(executed, std::vector<std::string>{result.response.id});
    EXPECT_TRUE(failed.empty());
    // The initial false, then true while the click runs and false once it ends.
    EXPECT_EQ(processing, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(pipeline->performanceMetrics().get().totalActions, 1);
    EXPECT_EQ(pipeline->performanceMetrics().get().cacheHits, 0);

    const std::string prompt = model.prompts().front();
    // The whole log is pinned, including the prompt length in characters, the 20.0 s timeout and
    // the segment count taken from the strategy.
    const std::vector<std::string> lines{
        "📊 [ACTION PIPELINE] Performance monitoring initialized",
        "🎯 [ACTION PIPELINE] Starting resolution for: Ask about their budget",
        "🎯 [DEBUG TIMEOUT] Starting action execution with 20.0s timeout",
        "🎯 [ENHANCED UNIFIED PIPELINE] Executing action with strategy: automatic, fast: false",
        "🧠 [ENHANCED UNIFIED PIPELINE] Single OpenAI call with integrated context",
        "🎯 [DEBUG ACTION EXECUTION] About to call OpenAI with prompt length: " +
            std::to_string(Text::characterCount(prompt)) + " chars",
        "🚀 [PERFORMANCE OPTIMIZATION] Using 10 segments (down from 25-40)",
        "🎯 [DEBUG ACTION EXECUTION] Starting OpenAI call for action: Ask about their budget",
        "🔍🔍🔍 [ACTION TRACKER DEBUG] Method: executeWithEnhancedUnifiedPipeline",
        "🔍🔍🔍 [ACTION TRACKER DEBUG] Action: Ask about their budget",
        "🎯 [DEBUG ACTION EXECUTION] OpenAI call completed successfully",
        "🚀 [ENHANCED UNIFIED PIPELINE] Completed - 1 call instead of 4+ competing calls",
        "🎯 [DEBUG TIMEOUT] Action execution completed within timeout",
        "📊 [ACTION PIPELINE] Metrics - Avg: 0.00s, Cache Rate: 0.0%",
        "✅ [ACTION PIPELINE] Action resolved successfully",
    };
    EXPECT_EQ(log.lines(), lines);
}

TEST_F(ActionResolutionPipelineTest, FewerSegmentsThanTheLimitAreAllUsed) {
    // Three segments handed over out of order all come back, sorted by time, and the log reports
    // 3.
    recent = {said[2], said[0], said[1]};
    const Resolution resolution = click(action("Define ROI"));
    EXPECT_EQ(textsOf(resolution.result().context.relevantSegments),
              (std::vector<std::string>{"s0", "s1", "s2"}));
    EXPECT_TRUE(log.contains("🚀 [PERFORMANCE OPTIMIZATION] Using 3 segments (down from 25-40)"));
}

// The memory's weighting over fifteen segments of a call: long, named turns a while back outweigh
// short recent ones. The prompt holds the ten it ranks first, as they were said, ending with the
// sentence said five seconds before the click.
TEST_F(ActionResolutionPipelineTest, ThePromptReadsTheTenMostUsefulInTimeOrderEndingWithTheLast) {
    const WallTime now = loop.clock().wallNow();
    said.clear();
    // Segment i is 5 + 7·(14 − i) seconds old, so t0 is 103 s old and t14 is 5 s old. Even turns
    // are long and come from a named speaker. Odd turns are a short, unnamed "ok".
    for (int i = 0; i < 15; ++i) {
        const bool longTurn = i % 2 == 0;
        const std::string text =
            longTurn ? "t" + std::to_string(i) + " we walked through the rollout plan, " +
                           "the seat count and what the finance team needs to sign off on"
                     : "t" + std::to_string(i) + " ok";
        said.push_back(spoken(text, longTurn ? std::optional<std::string>("Dana") : std::nullopt,
                              now - std::chrono::seconds(5 + 7 * (14 - i))));
    }
    // The last turn is rewritten before weighting so the freshest segment carries a distinct
    // sentence that can be found in the prompt.
    said.back().text = "t14 so can you send the order form before Friday?";
    recent = applyTemporalWeighting(said, now);
    ASSERT_EQ(recent.size(), 15U);
    ASSERT_EQ(recent.front().text, said.back().text) << "the freshest ranks first";

    click(action("Ask about their budget"));
    ASSERT_EQ(model.prompts().size(), 1u);
    const std::string prompt = model.prompts().front();
    // kept and dropped split the memory's ranking at ten, the same cut the pipeline makes.
    const Segments kept(recent.begin(), recent.begin() + 10);
    const Segments dropped(recent.begin() + 10, recent.end());
    std::size_t previous = 0;
    for (const auto& segment : inTimeOrder(kept)) {
        // Prefixing "]: " anchors the search to the body of a segment line, just after the speaker
        // bracket.
        const std::size_t at = prompt.find("]: " + segment.text);
        ASSERT_NE(at, std::string::npos) << segment.text;
        // Each kept line must be found after the previous one, which is what time order means
        // here.
        EXPECT_GT(at, previous) << segment.text << " is out of time order";
        previous = at;
    }
    for (const auto& segment : dropped) {
        // The trailing newline requires a dropped text to appear as a whole line's body before it
        // counts as present.
        EXPECT_EQ(prompt.find("]: " + segment.text + "\n"), std::string::npos) << segment.text;
    }
    // t14 must be the final segment line, followed directly by the blank line and the clicked
    // action.
    EXPECT_NE(prompt.find("]: t14 so can you send the order form before Friday?\n\nUSER CLICKED"),
              std::string::npos)
        << "the sentence said last closes the conversation";
    EXPECT_NE(prompt.find("• Conversation timespan: 1 minute"), std::string::npos);
}

// An entry is still fresh after 299 s, and the icon plays no part in the key. The hit skips both
// the fetch and the model and returns the first response with its segments. It still counts toward
// totalActions and toggles the busy flag.
TEST_F(ActionResolutionPipelineTest, RepeatedActionWithinFiveMinutesComesFromTheCache) {
    const Resolution first = click(action("Ask about their budget", Type::question, "🎯"));
    loop.advance(299s);
    log.clear();
    // Another id and icon, the same text and type.
    const Resolution again = click(action("Ask about their budget", Type::question, "💰"));

    ASSERT_TRUE(again.isReady());
    EXPECT_EQ(again.result().response.id, first.result().response.id);
    EXPECT_EQ(again.result().response.content, first.result().response.content);
    EXPECT_EQ(textsOf(again.result().context.relevantSegments),
              textsOf(first.result().context.relevantSegments));
    EXPECT_EQ(model.prompts().size(), 1u);
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(log.contains("📋 [ACTION PIPELINE] Using cached result for similar action"));
    EXPECT_EQ(executed.size(), 1u) << "a cache hit is not announced";
    EXPECT_EQ(lastResults, 1) << "nor does it replace the last result";
    EXPECT_EQ(pipeline->performanceMetrics().get().totalActions, 2);
    EXPECT_EQ(pipeline->performanceMetrics().get().cacheHits, 1);
    EXPECT_EQ(processing, (std::vector<bool>{false, true, false, true, false}));

    // The same words as another kind of action are another question.
    const Resolution other = click(action("Ask about their budget", Type::suggestion));
    // Changing only the type misses the cache and asks the model again.
    EXPECT_NE(other.result().response.id, first.result().response.id);
    EXPECT_EQ(model.prompts().size(), 2u);
}

// At exactly 300 s the entry already counts as expired. The new answer replaces it and is the one
// the third click gets.
TEST_F(ActionResolutionPipelineTest, EntryFiveMinutesOldIsAskedAgainAndReplaced) {
    const Resolution first = click(action("Define ROI"));
    loop.advance(300s);
    const Resolution fresh = click(action("Define ROI"));
    EXPECT_EQ(model.prompts().size(), 2u);
    EXPECT_NE(fresh.result().response.id, first.result().response.id);
    EXPECT_EQ(executed.size(), 2u);

    const Resolution cached = click(action("Define ROI"));
    EXPECT_EQ(cached.result().response.id, fresh.result().response.id);
    EXPECT_EQ(model.prompts().size(), 2u);
}

// The model answers after 25 s, but the pipeline gives up at 20 s. At 19 s the click is still
// pending and the pipeline is still marked busy.
TEST_F(ActionResolutionPipelineTest, ModelStillAnsweringAt20SecondsIsCancelled) {
    model.delay.set(25s);
    const Resolution slow = click(action("Ask about their budget"));
    loop.advance(19s);
    EXPECT_FALSE(slow.isReady());
    EXPECT_TRUE(pipeline->isProcessingAction().get());

    loop.advance(1s);
    ASSERT_TRUE(slow.isReady());
    // The caller receives an ActionExecutionError of kind executionFailed whose underlying
    // exception is an ActionPipelineError of kind timeout. The message joins both descriptions.
    EXPECT_EQ(outcomeOf(slow), "Action execution failed: Action execution timed out");
    try {
        slow.result();
    } catch (const ActionExecutionError& error) {
        EXPECT_EQ(error.kind(), ActionExecutionError::Kind::executionFailed);
        try {
            std::rethrow_exception(error.underlying());
        } catch (const ActionPipelineError& cause) {
            EXPECT_EQ(cause.kind(), ActionPipelineError::Kind::timeout);
        }
    }
    EXPECT_EQ(model.cancelled, 1) << "the model call is abandoned, not left running";
    EXPECT_EQ(failed,
              std::vector<std::string>{"Action execution failed: Action execution timed out"});
    EXPECT_TRUE(executed.empty());
    EXPECT_EQ(lastResults, 0);
    EXPECT_FALSE(pipeline->isProcessingAction().get());
    // A failure raises errorCount but leaves totalActions alone, since totalActions counts
    // resolved clicks and cache hits only.
    EXPECT_EQ(pipeline->performanceMetrics().get().errorCount, 1);
    EXPECT_EQ(pipeline->performanceMetrics().get().totalActions, 0);
    EXPECT_TRUE(log.contains("❌ [ACTION PIPELINE] Error rate: 0.0%"));

    // Nothing was cached: the next click asks again, and is answered this time.
    model.delay.set(0s);
    // The timeout cached nothing, so the retry reaches the model again.
    const Resolution retried = click(action("Ask about their budget"));
    EXPECT_EQ(outcomeOf(retried), "success");
    EXPECT_EQ(model.prompts().size(), 2u);
}

// With three actions in flight, resolveAction throws at once instead of returning a resolution. It
// does so before consulting the cache, so Define ROI is refused even though its answer is cached.
// The refusals change no metric, publish no failure and log no cache use.
TEST_F(ActionResolutionPipelineTest, FourthConcurrentClickIsRefusedEvenWhenCached) {
    const Resolution seeded = click(action("Define ROI"));
    ASSERT_EQ(outcomeOf(seeded), "success");
    model.delay.set(10s);
    std::vector<Resolution> running{click(action("Ask about their budget")),
                                    click(action("Explore the timeline")),
                                    click(action("Who signs off?"))};
    const auto metricsBefore = pipeline->performanceMetrics().get();
    log.clear();

    for (const auto& refused : {action("Define ROI"), action("Book a demo")}) {
        try {
            (void)pipeline->resolveAction(refused, {});
            ADD_FAILURE() << refused.text << " was accepted";
        } catch (const ActionPipelineError& error) {
            EXPECT_EQ(error.kind(), ActionPipelineError::Kind::tooManyConcurrentActions);
            EXPECT_STREQ(error.what(), "Too many actions being processed concurrently");
        }
    }
    loop.runUntilIdle();
    EXPECT_EQ(pipeline->activeActionCount(), 3u);
    EXPECT_EQ(pipeline->performanceMetrics().get(), metricsBefore);
    EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(log.contains("Using cached result"));

    // Once the three delayed answers land at 10 s, their slots are free again and the cached
    // Define ROI is served as before.
    loop.advance(10s);
    for (const auto& finished : running) EXPECT_EQ(outcomeOf(finished), "success");
    EXPECT_EQ(outcomeOf(click(action("Define ROI"))), "success");
    EXPECT_TRUE(log.contains("📋 [ACTION PIPELINE] Using cached result for similar action"));
}

// A fetch failure stops the click before any prompt is built, while a model failure comes after
// one. Both reach the caller and the failed publisher as "Action execution failed: " plus the
// cause's text, and neither leaves anything in the cache.
TEST_F(ActionResolutionPipelineTest, FailuresOfTheFetchAndTheModelArePassedOnWrapped) {
    struct Case {
        std::optional<std::string> fetchFailure;
        std::optional<std::string> modelFailure;
        int prompts;
    };
    const std::vector<Case> cases{
        {"The vector store did not answer", std::nullopt, 0},
        {std::nullopt, "OpenAI API error (500): upstream failure", 1},
    };
    for (const auto& c : cases) {
        fetchFailure.set(c.fetchFailure);
        model.failure.set(c.modelFailure);
        const auto before = model.prompts().size();
        const Resolution resolution = click(action("Define ROI"));
        const std::string expected =
            "Action execution failed: " + c.fetchFailure.value_or(c.modelFailure.value_or(""));
        EXPECT_EQ(outcomeOf(resolution), expected);
        EXPECT_EQ(failed.back(), expected);
        EXPECT_EQ(model.prompts().size() - before, static_cast<std::size_t>(c.prompts));
        EXPECT_FALSE(pipeline->isProcessingAction().get());
    }
    EXPECT_EQ(pipeline->performanceMetrics().get().errorCount, 2);
    EXPECT_EQ(lastResults, 0);

    fetchFailure.set(std::nullopt);
    model.failure.set(std::nullopt);
    EXPECT_EQ(outcomeOf(click(action("Define ROI"))), "success") << "nothing was cached";
}

// Cleanup runs on the ticks at 600 s and 1200 s of virtual time and removes only entries older
// than five minutes. A tick with nothing to remove logs nothing.
TEST_F(ActionResolutionPipelineTest, CleanupTickDropsOnlyExpiredEntries) {
    loop.advance(590s);
    (void)click(action("Define ROI"));
    loop.advance(10s);  // the tick at 600 s: the entry is 10 s old
    EXPECT_FALSE(log.contains("Cleaned")) << "nothing expired: nothing to say";

    loop.advance(400s);
    (void)click(action("Book a demo"));
    // Define ROI, clicked at 590 s, is removed. Book a demo, clicked at 1000 s, survives and is
    // still served from the cache.
    loop.advance(200s);  // the tick at 1200 s: 610 s and 200 s old
    EXPECT_TRUE(log.contains("🧹 [ACTION PIPELINE] Cleaned 1 expired cache entries"));
    log.clear();
    (void)click(action("Book a demo"));
    EXPECT_TRUE(log.contains("📋 [ACTION PIPELINE] Using cached result for similar action"));
    EXPECT_EQ(model.prompts().size(), 2u);
}

// Cancelling the caller's token five seconds in settles the resolution with a wrapped cancellation
// message, cancels the model call and frees the active slot, all within the next idle run.
TEST_F(ActionResolutionPipelineTest, CallerThatGivesUpCancelsTheWork) {
    model.delay.set(25s);
    CancellationSource caller;
    const Resolution resolution = click(action("Define ROI"), caller.token());
    loop.advance(5s);
    caller.cancel();
    loop.runUntilIdle();
    ASSERT_TRUE(resolution.isReady());
    EXPECT_EQ(outcomeOf(resolution), "Action execution failed: The request was cancelled");
    EXPECT_EQ(model.cancelled, 1);
    EXPECT_EQ(pipeline->activeActionCount(), 0u);
}

// Destroying the pipeline cancels its model call and settles the resolution at once with a bare
// cancellation message, not the pipeline's wrapped one. Advancing 30 s afterwards runs any delayed
// work that was left behind.
TEST_F(ActionResolutionPipelineTest, PipelineThatGoesAwayStopsItsWorkFirst) {
    model.delay.set(25s);
    const Resolution resolution = click(action("Define ROI"));
    executedSubscription.reset();
    failedSubscription.reset();
    processingSubscription.reset();
    lastSubscription.reset();
    pipeline.reset();
    EXPECT_EQ(model.cancelled, 1);
    ASSERT_TRUE(resolution.isReady());
    EXPECT_EQ(outcomeOf(resolution), "the operation was cancelled");
    loop.advance(30s);
}

// The fixed actions come up in nearly every cycle: another user's or another conversation's
// answer to them must never come back.
TEST_F(ActionResolutionPipelineTest, AnAnswerIsGivenBackOnlyToTheUserAndSessionThatAskedForIt) {
    // Answers are kept per user and session. A new session, an empty session and another user each
    // miss and ask the model, which gives four prompts for four scopes.
    const auto summarize = [] { return action("Summarize key points", Type::suggestion); };
    const std::string first = click(summarize()).result().response.id;

    struct Case {
        const char* what;
        ActionCacheScope scope;
    };
    const std::vector<Case> cases{
        {"a new session of the same user", {"u-ana", "session-2"}},
        {"no session at all", {"u-ana", ""}},
        {"another user", {"u-ben", "session-2"}},
    };
    std::vector<std::string> answers{first};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scope = c.scope;
        answers.push_back(click(summarize()).result().response.id);
        EXPECT_NE(answers.back(), answers[answers.size() - 2]);
    }
    EXPECT_EQ(model.prompts().size(), 4u);

    // Going back to the first session finds nothing of it: the cache follows one scope.
    scope = {"u-ana", "session-1"};
    // Returning to session-1 finds no entry for it and asks the model a fifth time.
    EXPECT_NE(click(summarize()).result().response.id, first);
    EXPECT_EQ(model.prompts().size(), 5u);
}

// Each of the three account-ending notifications empties the cache and clears the last result.
// Clicking the same action again in the same scope then needs the model, so each round adds two
// prompts.
TEST_F(ActionResolutionPipelineTest, LeavingTheAccountEmptiesTheCacheAndALateAnswerIsNotKept) {
    for (const char* leaving : {"UserDidSignOut", "SessionExpired", "AccountWasDeleted"}) {
        SCOPED_TRACE(leaving);
        scope = {"u-ana", "session-1"};
        const auto before = model.prompts().size();
        (void)click(action(std::string("Define ROI after ") + leaving));
        ASSERT_TRUE(pipeline->lastActionResult().get());
        velko::test::postAccountEnded(notifications, leaving);
        loop.runUntilIdle();
        EXPECT_TRUE(log.contains(
            "🧹 [ACTION PIPELINE] Cleared the cached results of the conversation that ended"));
        EXPECT_FALSE(pipeline->lastActionResult().get()) << "the leaving user's answer";
        log.clear();
        // The same user signs in again into the same session id: still asked again.
        (void)click(action(std::string("Define ROI after ") + leaving));
        EXPECT_EQ(model.prompts().size(), before + 2);
    }

    // An answer that arrives after its user has left is not kept for whoever comes next.
    model.delay.set(5s);
    scope = {"u-ana", "session-1"};
    // This click is made under the first user and answered after the scope has switched to the
    // second. The caller still gets success, but the next identical click under the new scope asks
    // the model. So the late answer was not stored for the new scope: six prompts from the loop,
    // one late and one new make 8.
    const Resolution late = click(action("What should we discuss next?"));
    scope = {"u-ben", "session-9"};
    loop.advance(5s);
    ASSERT_EQ(outcomeOf(late), "success");
    model.delay.set(0s);
    (void)click(action("What should we discuss next?"));
    EXPECT_EQ(model.prompts().size(), 8u);
}

// A click of the user who left, answered or failed only afterwards: its caller gets the outcome,
// but the pipeline publishes none of it for whoever is signed in next.
TEST_F(ActionResolutionPipelineTest, AClickOfTheLeavingUserEndingLaterPublishesNothing) {
    // Covers both an answer and a failure arriving after sign-out. The scope switches to another
    // user before the model's 5 s delay runs out.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed" : "answered");
        model.failure.set(fails ? std::optional<std::string>("The model is down") : std::nullopt);
        model.delay.set(5s);
        scope = {"u-ana", "session-1"};
        const Resolution late = click(action(std::string("Define ROI, ") + (fails ? "1" : "2")));
        velko::test::postAccountEnded(notifications, "UserDidSignOut");
        loop.runUntilIdle();
        scope = {"u-ben", "session-9"};
        // The recorders are reset after the sign-out, so only publications caused by the late
        // outcome could show up.
        executed.clear();
        failed.clear();
        lastResults = 0;
        loop.advance(5s);

        // The caller's own outcome still matches the case: success when the model answered, an
        // error when it failed.
        EXPECT_EQ(outcomeOf(late) == "success", !fails);
        EXPECT_FALSE(pipeline->lastActionResult().get());
        EXPECT_EQ(lastResults, 0);
        EXPECT_TRUE(executed.empty());
        EXPECT_TRUE(failed.empty());
        EXPECT_FALSE(pipeline->isProcessingAction().get());

        // The next user's own click is published as before.
        model.failure.set(std::nullopt);
        model.delay.set(0s);
        (void)click(action(std::string("Define ROI, ") + (fails ? "1" : "2")));
        EXPECT_EQ(executed.size(), 1U);
        EXPECT_TRUE(pipeline->lastActionResult().get());
    }
}

// The key changes with the text, matched exactly (budgets differs from budget), and with the type,
// the user and the session, but not with the icon. Its parts are delimited, so moving a | between
// user and session gives a different key.
TEST(ActionCacheKeyTest, TextTypeUserAndSessionMakeTheKey) {
    const ActionCacheScope ana{"u-ana", "s-1"};
    const auto asked = action("Ask about budget", Type::question, "🎯");
    EXPECT_EQ(actionCacheKey(ana, asked),
              actionCacheKey(ana, action("Ask about budget", Type::question, "💰")));
    EXPECT_NE(actionCacheKey(ana, asked),
              actionCacheKey(ana, action("Ask about budget", Type::followUp)));
    EXPECT_NE(actionCacheKey(ana, asked),
              actionCacheKey(ana, action("Ask about budgets", Type::question)));
    EXPECT_NE(actionCacheKey(ana, asked), actionCacheKey({"u-ben", "s-1"}, asked));
    EXPECT_NE(actionCacheKey(ana, asked), actionCacheKey({"u-ana", "s-2"}, asked));
    // Parts that run into each other stay apart.
    EXPECT_NE(actionCacheKey({"u-a", "b|s"}, asked), actionCacheKey({"u-a|b", "s"}, asked));
}

// Fast mode trims each strategy's count. automatic uses 10, or 6 when fast; participantFocused
// also uses 10, and contextOptimized also uses 6 when fast. conversationFlow goes from 8 to 5 and
// topicFocused from 12 to 8.
TEST(RecentSegmentCountTest, StrategyAndSpeedChooseHowManySegments) {
    using S = ActionResolutionStrategy;
    const std::vector<std::tuple<S, bool, std::size_t>> cases{
        {S::automatic, false, 10},          {S::automatic, true, 6},
        {S::participantFocused, false, 10}, {S::contextOptimized, true, 6},
        {S::conversationFlow, false, 8},    {S::conversationFlow, true, 5},
        {S::topicFocused, false, 12},       {S::topicFocused, true, 8},
    };
    for (const auto& [strategy, fast, count] : cases) {
        EXPECT_EQ(recentSegmentCount(strategy, fast), count) << caseName(strategy) << fast;
    }
}

}  // namespace
}  // namespace velko::coaching::pipeline_test
