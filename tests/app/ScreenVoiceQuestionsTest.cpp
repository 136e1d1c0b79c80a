#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ScreenVoiceQuestions.h"
#include "llm/qt/QtScreenImage.h"
#include "model/SmartPanelNotifications.h"
#include "overlay/OverlayNotifications.h"
#include "panel/ListeningOverlay.h"
#include "platform/MemoryKeychain.h"
#include "support/ChatCompletionsReplies.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"
#include "support/WorkGate.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// Usage reports go nowhere: nobody is signed in to bill.
class NoUsageReports final : public UsageReporter {
public:
    Future<UsageReportResult> trackAPICall(const UsageReport&) override {
        return readyFuture(UsageReportResult{});
    }
};

// The real HTTP client, each exchange held on its worker until the test lets it go.
class HeldHttpClient final : public HttpClient {
public:
    test::WorkGate gate;

protected:
    HttpResult perform(const HttpRequest& request, const CancellationToken& token) override {
        gate.pass();
        return HttpClient::shared().send(request, token);
    }
};

// A spoken question on the voice-question card, answered through the real language-model client
// from a fake server; the screen is read when the test says so.
class ScreenVoiceQuestionsTest : public ::testing::Test {
protected:
    ScreenVoiceQuestionsTest() {
        keys.storeAPIKey("sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY", APIKeyProvider::openAI);
        card.startListeningTimer();
    }
    ~ScreenVoiceQuestionsTest() override {
        http.gate.open();
        env.pool.waitUntilIdle(std::chrono::steady_clock::now() + 10s);
    }

    // The user confirms a question spoken to the card.
    void ask(const std::string& question) {
        env.notifications.post(overlay_notifications::speechDetected, question);
        env.notifications.post(overlay_notifications::confirmSpeechToAI);
        env.loop.runUntilIdle();
    }
    // The work on the workers is over, and what it handed to the main loop has run, the card's
    // hand-over to the panel with it.
    void settle() {
        ASSERT_TRUE(env.pool.waitUntilIdle(std::chrono::steady_clock::now() + 10s));
        env.loop.advance(1s);
    }

    static ScreenData screen() {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::white);
        return ScreenData(std::make_shared<QtScreenImage>(std::move(image)), WallTime{},
                          ScreenRect{}, "Velko Pro: $49 a seat");
    }

    test::TestEnvironment env;
    test::FakeHttpServer openAI;
    HeldHttpClient http;
    MemoryKeychain keychain;
    KeychainManager keys{keychain};
    ErrorManager errors{env.loop};
    NoUsageReports reports;
    UserCostTracker costs{env.loop, reports, env.pool};
    APICallSessionTracker calls{env.loop, env.notifications, env.currentUser};
    OpenAIManager client{env.loop,
                         http,
                         keys,
                         errors,
                         openAI.url("/v1"),
                         QuestionServices{env.currentUser, costs, calls,
                                          ContextSegmentSource::none(), PipelineTiming::none()}};
    // The screen as the capture reads it: held until the test hands it over.
    std::vector<Promise<ScreenData>> captures;
    ScreenVoiceQuestions questions{{env.loop, env.pool,
                                    [this] {
                                        captures.emplace_back();
                                        return captures.back().future();
                                    },
                                    client}};
    ListeningOverlay card{{env.loop, env.notifications, env.defaults, questions}};
    std::vector<std::string> answers;
    ObserverToken tips = env.notifications.observeDirect(
        panel_notifications::displaySmartPanelTip, [this](const TipModel& tip) {
            if (tip.source && tip.source->starts_with("Speech AI")) answers.push_back(tip.text);
        });
};

// A question of the user who left is dropped wherever it is when they leave: its screen is not
// sent on to the model, and an answer still coming is shown to nobody. The next user's question
// is answered as before.
TEST_F(ScreenVoiceQuestionsTest, AQuestionStillUnderWayWhenTheUserLeavesIsDropped) {
    struct Case {
        const char* what;
        bool screenReadBeforeTheEnd;
        int sentToTheModel;
    };
    const std::vector<Case> cases{
        {"the screen still being read", false, 0},
        {"the answer still coming", true, 1},
    };
    openAI.on("POST", "/v1/chat/completions", [](const test::RecordedRequest&) {
        return test::ChatCompletionsReplies::completion("The list price is $49 a seat");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int sent = http.gate.arrivals();
        captures.clear();
        ask("what is the price on my screen");
        ASSERT_EQ(captures.size(), 1U);
        if (c.screenReadBeforeTheEnd) {
            captures[0].setValue(screen());
            env.loop.runUntilIdle();
            ASSERT_EQ(http.gate.arrivals(), sent + 1) << "the question is on its way to the model";
        }

        questions.endAccount();
        if (c.screenReadBeforeTheEnd) {
            http.gate.open();
        } else {
            captures[0].setValue(screen());
        }
        settle();
        EXPECT_EQ(http.gate.arrivals() - sent, c.sentToTheModel);
        EXPECT_TRUE(answers.empty()) << answers.front();
    }

    captures.clear();
    ask("and the annual plan");
    captures[0].setValue(screen());
    settle();
    EXPECT_EQ(answers, std::vector<std::string>{"The list price is $49 a seat"});
}

}  // namespace
}  // namespace velko
