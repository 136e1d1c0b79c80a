// Leaving the account while listening, in the application's own graph: the real sound server (a
// PulseAudio of the test's own), the real recogniser and the real ChromaDB server; the maker's
// web API is a local fake and time is virtual.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "accounts/AuthTokenStore.h"
#include "accounts/User.h"
#include "app/Application.h"
#include "app/ConversationServices.h"
#include "app/views/DesktopShell.h"
#include "coaching/ActionResolutionPipeline.h"
#include "memory/ConversationContextStore.h"
#include "model/SettingKeys.h"
#include "overlay/views/QtOverlayPanels.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "speech/AudioMonitor.h"
#include "speech/SpeakerAttribution.h"
#include "support/ChatCompletionsReplies.h"
#include "support/ChromaRecords.h"
#include "support/ChromaServer.h"
#include "support/FakeHttpServer.h"
#include "support/PrivateKeyring.h"
#include "support/PulseServer.h"
#include "support/RealTimeLimit.h"
#include "support/TestEnvironment.h"
#include "support/TestServices.h"
#include "support/qt/DesktopParts.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;

fs::path speechFixture(const char* name) {
    return fs::path(VELKO_SPEECH_FIXTURES) / name;
}

// Ana's stored session starts the application; Ben signs in through the browser afterwards.
class SignOutDuringACallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::servicesUp())
            GTEST_SKIP() << "needs the test services: run through scripts/test";
        pulse = std::make_unique<test::PulseServer>();
        keyring = std::make_unique<test::PrivateKeyring>();
        keychain = std::make_unique<SecretServiceKeychain>();
        ASSERT_TRUE(keychain->isAvailable());
        test::ensureQtApplication();
        parts.panels = std::make_unique<QtOverlayPanels>();
        web.on("GET", "/api/user/account-status", [this](const test::RecordedRequest&) {
            return expired ? test::CannedResponse::json(R"({"error":"invalid token"})", 401)
                           : test::CannedResponse::json(R"({"status":"active"})");
        });
        env.defaults.set(settings::chromaDBUrl, test::ChromaServer::sharedUrl());
        addresses.webOrigin = web.baseUrl();
        openAI.on("POST", "/v1/chat/completions", [](const test::RecordedRequest&) {
            return test::ChatCompletionsReplies::completion("• Pricing for ten seats");
        });
        addresses.openAIBaseURL = openAI.url("/v1");
        KeychainManager(*keychain).storeAPIKey("sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY",
                                               APIKeyProvider::openAI);
        addresses.vectorStoreCollection.collectionName = test::ChromaServer::uniqueName("signout");
        addresses.home = env.folder.path();

        const User ana{"u-ana", "ana@example.com", std::nullopt, User::AuthProvider::email,
                       std::chrono::system_clock::from_time_t(1'800'000'000)};
        env.defaults.set(AuthenticationStateManager::userDefaultsKey, *ana.toJson());
        keychain->setPassword(AuthTokenStore::service, "", "tok-ana-51f0");
        app = std::make_unique<Application>(parts.platform(env.loop, env.pool, env.notifications,
                                                           env.defaults, *keychain, parts.recorded),
                                            addresses);
        shell = std::make_unique<DesktopShell>(*app, *parts.panels);
        shell->launch({});
        ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    }

    void TearDown() override {
        meeting.reset();
        shell.reset();
        app.reset();
        // The panels' views look at the window manager the application owned: they go before
        // the loop delivers what the shut-down posted (its end of listening).
        parts.panels.reset();
        env.loop.runUntilIdle();
        if (keychain) {
            keychain->remove(AuthTokenStore::service, "");
            KeychainManager(*keychain).deleteAPIKey(APIKeyProvider::openAI);
        }
    }

    ConversationServices& services() { return *app->conversation(); }

    // Virtual time moves in small steps while real audio plays and the recogniser works, until
    // `condition` holds or `limit` of real time has passed (stretched under the sanitizers: the
    // recogniser's side of the work is ours).
    bool settle(const std::function<bool()>& condition, std::chrono::milliseconds limit = 40s) {
        const auto end = std::chrono::steady_clock::now() + test::realTimeLimit(limit);
        while (std::chrono::steady_clock::now() < end) {
            env.loop.advance(100ms);
            if (env.loop.runUntil(condition, 50ms)) return true;
        }
        return condition();
    }

    // The documents the server holds for `userId`.
    std::vector<std::string> storedFor(const std::string& userId) {
        const auto answer =
            test::serverGet(test::ChromaServer::sharedUrl(), addresses.vectorStoreCollection,
                            {{"where", {{"user_id", userId}}}, {"include", {"documents"}}});
        std::vector<std::string> documents;
        if (answer.contains("documents")) {
            for (const auto& document : answer["documents"]) documents.push_back(document);
        }
        return documents;
    }

    // Through the browser: the sign-in started here, the web site's link handed back.
    void benSignsIn() {
        app->auth.startWebSignIn("email");
        const auto pending = env.defaults.stringValue(AuthenticationManager::pendingSessionKey);
        ASSERT_TRUE(pending);
        app->auth.handleAuthCallback("tavrin://auth?session=" + *pending +
                                     "&token=tok-ben-77ac&user_id=u-ben&email=ben%40example.com");
        ASSERT_TRUE(settle([&] {
            const auto user = app->currentUser.currentUser();
            return user && user->id == "u-ben";
        }));
    }

    // The model calls that answered a clicked action of this text.
    std::size_t answersAskedFor(const std::string& action) const {
        std::size_t count = 0;
        for (const auto& request : openAI.requests()) {
            if (request.body.find(action) != std::string::npos) ++count;
        }
        return count;
    }

    // Listening starts before the meeting's audio does: on a slow machine (a sanitizer build under
    // load) the capture can take longer to open than a short recording takes to play.
    void listen() {
        services().listening.toggleListening();
        ASSERT_TRUE(services().listening.isRecording().get());
        ASSERT_TRUE(settle([] { return !test::PulseServer::recordStreams().empty(); }, 10s));
    }

    bool heardSomething() { return !services().speakers.transcript().transcriptSegments().empty(); }

    // What capture and recognition said, for a failure's message.
    std::string speechLines() const {
        std::string said;
        for (const auto& line : env.log.lines()) {
            for (const char* mark :
                 {"[MeetingAudio]", "Speech recognizer", "Transcript", "[SPEECH]"}) {
                if (line.find(mark) != std::string::npos) {
                    said += "\n  " + line;
                    break;
                }
            }
        }
        return said;
    }

    // Ana listens while the buyer speaks in the meeting application, and leaves in the middle of
    // the call; what she heard and what is still playing stays hers. Then Ben signs in.
    void anaLeavesMidCallAndBenSignsIn(const std::function<void()>& leave) {
        listen();
        meeting = pulse->playAsApplication("zoom", speechFixture("sales-call.wav"));
        ASSERT_TRUE(settle([&] { return heardSomething(); }))
            << "nothing recognised:" << speechLines();
        leave();
        env.loop.runUntilIdle();
        ASSERT_FALSE(app->currentUser.currentUser());

        auto& s = services();
        EXPECT_FALSE(s.listening.isRecording().get());
        EXPECT_FALSE(s.speech.isRecognizing().get());
        EXPECT_FALSE(s.speech.isCoachingModeEnabled());
        EXPECT_FALSE(s.audioMonitor.isManuallyStarted());
        EXPECT_TRUE(s.speakers.transcript().transcriptSegments().empty());
        EXPECT_EQ(s.speech.currentTranscript().get(), "");
        EXPECT_TRUE(settle([] { return test::PulseServer::recordStreams().empty(); }, 10s))
            << "still recording: " << test::PulseServer::recordStreams();

        benSignsIn();
        // The buyer's audio plays on: nothing listens to it, nothing of it is Ben's.
        settle([&] { return meeting->hasExited(); }, 15s);
        settle([] { return false; }, 3s);
        EXPECT_TRUE(test::PulseServer::recordStreams().empty());
        EXPECT_FALSE(s.listening.isRecording().get());
        EXPECT_TRUE(s.speakers.transcript().transcriptSegments().empty());
        EXPECT_EQ(s.speech.currentTranscript().get(), "");
        EXPECT_EQ(storedFor("u-ben"), std::vector<std::string>{});
    }

    // Ben presses Listen: what is said now is stored for him.
    void benListensAndIsHeard() {
        listen();
        meeting = pulse->playAsApplication("zoom", speechFixture("thanks-price.wav"));
        EXPECT_TRUE(settle([&] { return !storedFor("u-ben").empty(); }, 60s))
            << "nothing stored for Ben";
        for (const auto& document : storedFor("u-ben")) {
            EXPECT_EQ(document.find("approval"), std::string::npos) << document;
        }
        services().listening.finishListening();
    }

    std::unique_ptr<test::PulseServer> pulse;
    test::TestEnvironment env;
    std::unique_ptr<test::PrivateKeyring> keyring;
    std::unique_ptr<SecretServiceKeychain> keychain;
    test::FakeHttpServer web;
    test::FakeHttpServer openAI;
    std::atomic<bool> expired{false};
    test::DesktopParts parts{env.loop};
    Application::Addresses addresses;
    std::unique_ptr<Application> app;
    std::unique_ptr<DesktopShell> shell;
    std::unique_ptr<test::ChildProcess> meeting;
};

TEST_F(SignOutDuringACallTest, LogOutEndsTheCallAndTheNextUserStartsWithNothingOfIt) {
    anaLeavesMidCallAndBenSignsIn([&] { app->auth.signOut(); });
    benListensAndIsHeard();
}

TEST_F(SignOutDuringACallTest, AnExpiredSessionEndsTheCallAsLogOutDoes) {
    anaLeavesMidCallAndBenSignsIn([&] {
        expired = true;
        // The poll comes every five minutes.
        for (int i = 0; i < 300 && app->currentUser.currentUser(); ++i) {
            env.loop.advance(1s);
            env.loop.runUntil([&] { return !app->currentUser.currentUser(); }, 5ms);
        }
        ASSERT_TRUE(env.log.contains("🔑 [AUTH] Invalid token detected, forcing logout"));
        expired = false;  // Ben's token is good
    });
}

// The fixed actions come up in nearly every cycle: the answer one user got is asked for again
// in another conversation and for another user, never handed on from the cache.
TEST_F(SignOutDuringACallTest, ACachedAnswerStaysWithItsUserAndConversation) {
    ContextualAction summarize;
    summarize.id = "fixed-summary";
    summarize.text = "Summarize key points";
    summarize.type = ContextualAction::ActionType::suggestion;
    auto& s = services();
    const auto click = [&] {
        auto answer = s.actionPipeline.resolveAction(summarize, {});
        ASSERT_TRUE(settle([&] { return answer.isReady(); }, 30s));
        EXPECT_EQ(answer.result().response.content, "• Pricing for ten seats");
    };
    s.memory.startNewConversationSession();
    click();
    click();
    EXPECT_EQ(answersAskedFor("Summarize key points"), 1u) << "the second click is Ana's cache hit";

    s.memory.startNewConversationSession();
    click();
    EXPECT_EQ(answersAskedFor("Summarize key points"), 2u) << "Ana's new conversation asks again";

    app->auth.signOut();
    env.loop.runUntilIdle();
    benSignsIn();
    s.memory.startNewConversationSession();
    click();
    EXPECT_EQ(answersAskedFor("Summarize key points"), 3u) << "Ben gets his own answer";
}

}  // namespace
}  // namespace velko
