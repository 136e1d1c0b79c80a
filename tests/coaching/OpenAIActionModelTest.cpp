/*
 * Runs the action resolution pipeline with the OpenAI action model against a local server that
 * answers on the chat-completions path, so real requests and replies in that wire format are
 * exercised. One test checks that the built prompt goes out as the first message, with the system
 * role, and that the reply's content becomes the result. The other cancels a slow request and
 * expects the resolution to fail rather than take the late answer.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"

#include "ResolutionFakes.h"
#include "coaching/ActionPrompt.h"
#include "coaching/ActionResolutionPipeline.h"
#include "coaching/OpenAIActionModel.h"
#include "llm/LocalOpenAI.h"
#include "platform/ManualMainLoop.h"
#include "platform/TaskPool.h"
#include "support/ChatCompletionsReplies.h"
#include "support/LogCapture.h"

namespace velko::coaching::openai_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using resolution_test::action;
using resolution_test::ScriptedContextSource;
using resolution_test::spoken;
using test::ChatCompletionsReplies;

constexpr const char* kCompletionsPath = "/v1/chat/completions";

// The pipeline with the system's own language-model client, against a local server that speaks
// the chat-completions wire format.
class OpenAIActionModelTest : public testing::Test {
protected:
    using Resolution = Future<ActionExecutionResult>;

    // Both tests resolve through this helper, which passes a default-constructed token unless a
    // test supplies one.
    Resolution resolve(const ContextualAction& clicked, const CancellationToken& token = {}) {
        return pipeline.resolveAction(clicked, token);
    }

    ManualMainLoop loop;
    test::LogCapture log;
    test::LocalOpenAI llm{loop};
    // This is the same server the model's client talks to, so the handlers registered and the
    // requests recorded here are the pipeline's own.
    test::FakeHttpServer& openAI = llm.server;
    OpenAIActionModel model{llm.client};
    // One segment from Ann, said 40s before the loop's start. The pipeline reads it through the
    // lambda below, and the first test rebuilds the prompt from the same value.
    Segments recent{spoken("Our budget resets in April.", "Ann", loop.clock().wallNow() - 40s)};
    ScriptedContextSource context;
    TaskPool pool;
    NotificationCenter notifications;
    // Members are built in declaration order, so everything the pipeline is given already exists;
    // the cache scope is fixed to one user id and one session id.
    ActionResolutionPipeline pipeline{{loop, pool, [this] { return recent; }, context, model,
                                       [] {
                                           return ActionCacheScope{"u-1", "s-1"};
                                       },
                                       notifications}};
};

TEST_F(OpenAIActionModelTest, PromptIsTheSystemMessageAndTheAnswerTheResultsContent) {
    openAI.on("POST", kCompletionsPath, [](const test::RecordedRequest&) {
        return ChatCompletionsReplies::completion("Ask which quarter their budget resets.");
    });
    const auto clicked = action("Ask about their budget");
    const Resolution resolution = resolve(clicked);
    ASSERT_TRUE(loop.runUntil([&] { return resolution.isReady(); }));

    EXPECT_EQ(resolution.result().response.content, "Ask which quarter their budget resets.");
    EXPECT_EQ(resolution.result().response.model, "unified-pipeline");
    ASSERT_EQ(openAI.requestCount(kCompletionsPath), 1u);
    const json body = json::parse(openAI.lastRequest()->body);
    // The expected prompt uses the same clicked action, the automatic strategy, the same segments,
    // an empty context and the same clock reading as the pipeline, so the request must carry it
    // exactly.
    const std::string prompt = buildUnifiedPrompt(clicked, ActionResolutionStrategy::automatic,
                                                  recent, {}, loop.clock().wallNow());
    EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", prompt}}));
    EXPECT_TRUE(
        log.contains("🚨 [OpenAI DEBUG] analyzeConversationWithCustomPrompt START - "
                     "Priority: high"));
}

TEST_F(OpenAIActionModelTest, GivingUpAbandonsTheRequestInFlight) {
    auto slow = ChatCompletionsReplies::completion("Too late.");
    // A 900ms delay keeps the request in flight long enough for the cancellation to reach it.
    slow.delay = 900ms;
    openAI.enqueue("POST", kCompletionsPath, slow);
    CancellationSource caller;
    const Resolution resolution = resolve(action("Define ROI"), caller.token());
    // Waiting until the server has received the request makes the cancel land on a transfer
    // already under way, not on one still to be sent.
    ASSERT_TRUE(openAI.waitForRequests(1, 5s));
    caller.cancel();
    ASSERT_TRUE(loop.runUntil([&] { return resolution.isReady(); }));
    // Had the transfer gone on, the answer would have arrived and been the result.
    EXPECT_THROW((void)resolution.result(), ActionExecutionError);
}

}  // namespace
}  // namespace velko::coaching::openai_test
