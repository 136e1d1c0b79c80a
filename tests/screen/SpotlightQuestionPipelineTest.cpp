/*
 * Drives SpotlightQuestionPipeline end to end against a local fake chat-completions server and a
 * scripted screen capture. It checks which model, token limit and prompt each question gets, when
 * the overlay is hidden, shown and sent tips, and what failures turn into. The fixture observes
 * the three panel notifications and records each post with its virtual time since the question was
 * asked, so the timing tests read plain seconds. Every test asks, waits for questionFinished, then
 * plays one more second of timers before reading what reached the panel or the server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include "platform/Json.h"

#include "llm/LocalOpenAI.h"
#include "model/SmartPanelNotifications.h"
#include "screen/BitmapScreenImage.h"
#include "screen/SpotlightQuestionPipeline.h"
#include "support/ChatCompletionsReplies.h"
#include "support/TestEnvironment.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The route the fake server answers; every request the client makes goes here.
constexpr const char* kCompletions = "/v1/chat/completions";

// What reached the overlay, with the virtual time of each post.
struct Posted {
    std::string what;
    double at = 0;
    std::optional<TipModel> tip;
};

class SpotlightQuestionPipelineTest : public ::testing::Test {
protected:
    // The three observers turn each notification into a Posted entry. A showSmartPanel post is
    // named by its request's source, with "" when there is none, so the hand-off reads as "show
    // spotlight".
    SpotlightQuestionPipelineTest() {
        observers.push_back(env.notifications.observe(panel_notifications::hideSpotlightSearch,
                                                      env.loop, [this] { record("hide"); }));
        observers.push_back(env.notifications.observe(panel_notifications::showSmartPanel, env.loop,
                                                      [this](const SmartPanelRequest& request) {
                                                          record("show " +
                                                                 request.source.value_or(""));
                                                      }));
        observers.push_back(
            env.notifications.observe(panel_notifications::displaySmartPanelTip, env.loop,
                                      [this](const TipModel& tip) { record("tip", tip); }));
    }

    // The time comes from the loop's virtual clock, measured from started, which ask() sets; a
    // post 100 ms after the question reads 0.1.
    void record(std::string what, std::optional<TipModel> tip = std::nullopt) {
        const double at = std::chrono::duration<double>(env.loop.clock().now() - started).count();
        posted.push_back({std::move(what), at, std::move(tip)});
    }

    // Every chat-completions request gets this text as its answer, held back by delay on the
    // server's side. This lets a test make the answer arrive after the progress tip.
    void answerWith(const std::string& text, Duration delay = 0ms) {
        llm.server.on("POST", kCompletions, [text, delay](const test::RecordedRequest&) {
            auto reply = test::ChatCompletionsReplies::completion(text);
            reply.delay = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
            return reply;
        });
    }

    // Resets started before asking, so each question's posts are timed from its own ask.
    std::uint64_t ask(const std::string& question, screen::SpotlightModes modes = {}) {
        started = env.loop.clock().now();
        return pipeline.askQuestion(question, modes);
    }

    // Lets the model's answer come back, then plays the hand-off's timers.
    void finish() {
        // If done never turns true the assertion stops the test here, rather than letting it read
        // half a result.
        ASSERT_TRUE(env.loop.runUntil([&] { return done; }));
        // The extra second lets the hand-off's timed posts at 0.1 s and 0.3 s go out, along with
        // any answer held behind them.
        env.loop.advance(1s);
    }

    // Only the posts that carried a tip, in the order they reached the overlay.
    std::vector<TipModel> tips() const {
        std::vector<TipModel> found;
        for (const auto& post : posted) {
            if (post.tip) found.push_back(*post.tip);
        }
        return found;
    }

    // Parses the body of the most recent request, so at least one request must already have been
    // made.
    json lastBody() const { return json::parse(llm.server.lastRequest()->body); }

    test::TestEnvironment env;
    test::LocalOpenAI llm{env.loop};
    int captures = 0;
    bool captureFails = false;
    // Declared after llm, captures and captureFails, which its capture lambda and client use;
    // members initialise in declaration order. The capture counts every call and yields either
    // nothing, for a failed capture, or a 1920 x 1080 grey bitmap stamped with the loop's wall
    // time.
    SpotlightQuestionPipeline pipeline{
        {env.loop, env.pool, env.notifications,
         [this]() -> Future<std::optional<ScreenData>> {
             ++captures;
             if (captureFails) return readyFuture(std::optional<ScreenData>());
             return readyFuture(std::optional(
                 ScreenData(std::make_shared<BitmapScreenImage>(ScreenBitmap(1920, 1080, 200)),
                            env.loop.clock().wallNow(), ScreenRect{0, 0, 1920, 1080})));
         },
         llm.client}};
    bool done = false;
    // Declared after pipeline so it can subscribe to it. Each finished question sets done, which
    // tests reset before they ask again.
    Subscription finished =
        pipeline.questionFinished().subscribe([this](std::uint64_t) { done = true; });
    TimePoint started;
    std::vector<Posted> posted;
    std::vector<ObserverToken> observers;
};

// A screen question costs one capture and goes to gpt-4o with 4000 tokens. The PNG is sent inline
// as a base64 data URL, and the prompt carries the screen block.
TEST_F(SpotlightQuestionPipelineTest, AScreenQuestionSendsTheScreenshotInTheDefaultMode) {
    answerWith("The chart shows revenue by quarter.");
    ask("show the chart");
    finish();
    EXPECT_EQ(captures, 1);
    const json body = lastBody();
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["max_tokens"], 4000);
    EXPECT_TRUE(body.dump().find("data:image/png;base64,") != std::string::npos);
    EXPECT_EQ(body["messages"][0]["content"], screen::buildPrompt("show the chart", true, {}));
    EXPECT_TRUE(env.log.contains(
        "✅ [SPOTLIGHT] Screen captured successfully for contextual analysis - Image: "
        "(1920.0, 1080.0)"));
}

// With no capture, the request goes to gpt-4o-mini capped at 200 tokens and carries no image.
TEST_F(SpotlightQuestionPipelineTest, AGeneralQuestionGoesWithoutAScreen) {
    answerWith("Budgets are plans.");
    ask("explain the budget");
    finish();
    EXPECT_EQ(captures, 0);
    const json body = lastBody();
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["max_tokens"], 200);
    EXPECT_EQ(body.dump().find("data:image"), std::string::npos);
    EXPECT_TRUE(env.log.contains("💭 [SPOTLIGHT] Question is general - no screen analysis needed"));
}

// A failed capture falls back to the general block, even for a screen question. done must be reset
// before the second ask, or runUntil would return at once on the first question's flag.
TEST_F(SpotlightQuestionPipelineTest, AFailedCaptureSendsTheGeneralBlockAndBlanksAreSentAsTyped) {
    captureFails = true;
    answerWith("Sure.");
    ask("what is on the screen");
    finish();
    EXPECT_EQ(lastBody()["messages"][0]["content"],
              screen::buildPrompt("what is on the screen", false, {}));
    EXPECT_TRUE(env.log.contains(
        "⚠️ [SPOTLIGHT] Screen capture failed - proceeding without visual context"));

    done = false;
    // The question is not trimmed: three blanks go into the prompt exactly as typed.
    ask("   ");
    finish();
    EXPECT_EQ(lastBody()["messages"][0]["content"], screen::buildPrompt("   ", false, {}));
}

// Search mode skips the capture even for a screen question, yet still uses gpt-4o. Its progress
// tip names Web Search, while the answer tip names Ask AI.
TEST_F(SpotlightQuestionPipelineTest, SearchModeNeverCaptures) {
    answerWith("Here is what the web says.");
    ask("what is on the screen", {.searchModeActive = true});
    finish();
    EXPECT_EQ(captures, 0);
    EXPECT_EQ(lastBody()["model"], "gpt-4o");
    const auto shown = tips();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "🔍 Searching web...");
    EXPECT_EQ(shown[0].source, "Web Search");
    EXPECT_EQ(shown[1].source, "Ask AI");
}

TEST_F(SpotlightQuestionPipelineTest, TheHandOffHidesAtOnceShowsAt01AndTellsProgressAt03) {
    answerWith("Slow answer.", 600ms);
    ask("explain the budget");
    // Advancing by zero runs only what is already due, the hide; the next two steps land exactly
    // on 0.1 s and 0.3 s.
    env.loop.advance(0s);
    env.loop.advance(100ms);
    env.loop.advance(200ms);
    ASSERT_GE(posted.size(), 3u);
    EXPECT_EQ(posted[0].what, "hide");
    EXPECT_DOUBLE_EQ(posted[0].at, 0.0);
    EXPECT_EQ(posted[1].what, "show spotlight");
    EXPECT_NEAR(posted[1].at, 0.1, 1e-9);
    EXPECT_EQ(posted[2].what, "tip");
    EXPECT_NEAR(posted[2].at, 0.3, 1e-9);
    EXPECT_EQ(posted[2].tip->text, "🤔 Analyzing screen...");
    EXPECT_EQ(posted[2].tip->source, "Ask AI");
    // The answer, delayed by 600 ms, lands after the progress tip and so is the second of two
    // tips.
    finish();
    ASSERT_EQ(tips().size(), 2u);
    EXPECT_EQ(tips()[1].text, "Slow answer.");
}

// Here the answer comes back before 0.3 s. The pipeline holds it so the progress tip still goes
// first; the answer then follows as an insight tip with 0.9 confidence, and response() keeps its
// text.
TEST_F(SpotlightQuestionPipelineTest, AnAnswerBeforeTheProgressTipFollowsIt) {
    answerWith("Fast answer.");
    ask("explain the budget", {.smartModeActive = true});
    ASSERT_TRUE(env.loop.runUntil([&] { return done; }));
    EXPECT_TRUE(tips().empty());  // held until the progress tip is out
    env.loop.advance(1s);
    const auto shown = tips();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "🧠 Retrieving conversation context + screen...");
    EXPECT_EQ(shown[0].source, "Smart Mode Enhanced");
    EXPECT_EQ(shown[1].text, "Fast answer.");
    EXPECT_EQ(shown[1].type, TipModel::TipType::insight);
    EXPECT_EQ(shown[1].source, "Ask AI");
    EXPECT_FLOAT_EQ(*shown[1].confidence, 0.9F);
    EXPECT_EQ(pipeline.response(), "Fast answer.");
}

// Every request fails with status 500. In each mode the error tip follows the progress tip, is a
// warning, and opens with the mode's own wording; smart and default modes both speak of the
// screen.
TEST_F(SpotlightQuestionPipelineTest, FailuresBecomeTheModesErrorTips) {
    llm.server.setDefaultResponse(
        test::CannedResponse::json(R"({"error":{"message":"boom"}})", 500));
    const struct {
        screen::SpotlightModes modes;
        const char* opening;
        const char* source;
    } cases[] = {
        {{.smartModeActive = true}, "Sorry, I couldn't analyze your screen: ", "Ask AI Error"},
        {{}, "Sorry, I couldn't analyze your screen: ", "Ask AI Error"},
        {{.searchModeActive = true}, "Sorry, I couldn't search the web: ", "Web Search Error"},
    };
    for (const auto& c : cases) {
        // Clearing posted and done keeps each case's tips and its finish() to its own question.
        posted.clear();
        done = false;
        ask("explain the budget", c.modes);
        finish();
        const auto shown = tips();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_TRUE(shown[1].text.starts_with(c.opening)) << shown[1].text;
        EXPECT_EQ(shown[1].type, TipModel::TipType::warning);
        EXPECT_EQ(shown[1].source, c.source);
    }
    EXPECT_TRUE(env.log.contains("🔍 [SPOTLIGHT] Smart Mode error sent directly to Smart Panel"));
    EXPECT_TRUE(env.log.contains("🔍 [SPOTLIGHT] Web Search error sent directly to Smart Panel"));
}

// The tip tells the user why in a few words: the API's own message when its error carries one,
// else the status. The answer's body (a proxy's HTML page, the raw JSON) never reaches the panel.
TEST_F(SpotlightQuestionPipelineTest, AFailureTipGivesAShortReasonNeverTheAnswersBody) {
    struct Case {
        int status;
        const char* contentType;
        const char* body;
        const char* reason;
    };
    // A JSON error with a non-empty message gives the status and that message. HTML, an empty
    // body, an empty message, a message outside "error" and an error that is a plain string all
    // give the status alone.
    const std::vector<Case> cases{
        {500, "application/json",
         R"({"error":{"message":"The server had an error while processing your request.",)"
         R"("type":"server_error","param":null,"code":null}})",
         "OpenAI API error (500): The server had an error while processing your request."},
        {401, "application/json",
         R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error"}})",
         "OpenAI API error (401): Incorrect API key provided."},
        {502, "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>",
         "OpenAI API error (502)"},
        {503, "text/plain", "", "OpenAI API error (503)"},
        {400, "application/json", R"({"error":{"message":"","code":"x"}})",
         "OpenAI API error (400)"},
        {404, "application/json", R"({"message":"no such route"})", "OpenAI API error (404)"},
        {500, "application/json", R"({"error":"overloaded"})", "OpenAI API error (500)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        test::CannedResponse reply;
        reply.status = c.status;
        reply.headers = {{"Content-Type", c.contentType}};
        reply.body = c.body;
        llm.server.setDefaultResponse(reply);
        posted.clear();
        done = false;
        ask("explain the budget");
        finish();
        const auto shown = tips();
        ASSERT_EQ(shown.size(), 2u);
        // No mode is set, so the reason follows the default mode's opening about the screen.
        EXPECT_EQ(shown[1].text, std::string("Sorry, I couldn't analyze your screen: ") + c.reason);
    }
}

}  // namespace
}  // namespace velko
