#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/AuthTokenStore.h"
#include "accounts/User.h"
#include "analysis/stages/StageEngines.h"
#include "app/Application.h"
#include "app/ConversationServices.h"
#include "app/DeveloperActions.h"
#include "app/PointerButtons.h"
#include "app/SettingsWindows.h"
#include "app/views/DesktopShell.h"
#include "gaze/CameraEyeTracker.h"
#include "gaze/GazeNotifications.h"
#include "hotkeys/KeyboardShortcutsManager.h"
#include "hotkeys/ShortcutActions.h"
#include "link/DataPipelineManager.h"
#include "link/PipelinePerformanceMonitor.h"
#include "link/WebSocketManager.h"
#include "memory/ConversationContextStore.h"
#include "memory/analysis/EnhancedSummaryGenerator.h"
#include "model/SettingKeys.h"
#include "overlay/OverlayNotifications.h"
#include "overlay/views/PanelWindow.h"
#include "overlay/views/QtOverlayPanels.h"
#include "overlay/views/SettingsMenuView.h"
#include "panel/views/OverlayRootView.h"
#include "platform/MemoryKeychain.h"
#include "platform/camera/ScriptedFaceDetector.h"
#include "platform/camera/TestFrameSource.h"
#include "platform/qt/DBusDesktopNotifications.h"
#include "platform/qt/UnixSignals.h"
#include "platform/secrets/KeyringStall.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "screen/MultiModalContextIntegrator.h"
#include "screen/SpotlightQuestionPipeline.h"
#include "speech/SpeechToTextManager.h"
#include "support/ChatCompletionsReplies.h"
#include "support/ChromaRecords.h"
#include "support/ChromaServer.h"
#include "support/FakeHttpServer.h"
#include "support/KeychainCalls.h"
#include "support/PrivateDesktop.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"
#include "support/TestServices.h"
#include "support/VelkoProcess.h"
#include "support/qt/DesktopParts.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::CannedResponse;

using test::servicesUp;

User storedUser() {
    return User{"u-app-1", "ana@example.com", std::nullopt, User::AuthProvider::email,
                std::chrono::system_clock::from_time_t(1'800'000'000)};
}

// The lines of the launch, in the order they were printed. Whether the agent's key is configured
// is said whenever the key store answers, on a worker: it has no place in the order.
std::vector<std::string> launchLines(const std::vector<std::string>& lines) {
    static const std::vector<std::string> steps{
        "Velko starting...",
        "User not authenticated. Showing authentication window.",
        "User authenticated successfully. Continuing app launch...",
        "User already authenticated. Proceeding with normal startup.",
        "Attempting to auto-start ChromaDB...",
        "AppDelegate: Essential permissions already granted.",
        "AppDelegate: Essential permissions missing. Starting setup flow.",
        "AppDelegate: Proceeding with full app initialization.",
        "Initializing app services with context-first intelligence",
        "Velko coordinator starting in passive mode...",
        "Velko initialization complete - Smart Panel will only show on user action",
        "AppDelegate: Permission flow completed",
    };
    std::vector<std::string> found;
    for (const auto& line : lines) {
        for (const auto& step : steps) {
            if (line.find(step) != std::string::npos) found.push_back(step);
        }
    }
    return found;
}

// A launch from a stored session up to the permission gate (the sign-in window shows until the
// restored session arrives a turn later), then `rest`.
std::vector<std::string> storedSessionLaunchTo(const std::vector<std::string>& rest) {
    std::vector<std::string> lines{
        "Velko starting...",
        "User not authenticated. Showing authentication window.",
        "User authenticated successfully. Continuing app launch...",
        "Attempting to auto-start ChromaDB...",
    };
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// The application as `main` assembles it, on the platform parts that run here: a private Secret
// Service keyring, the real ChromaDB server of the test services (a collection of the test's
// own), real HTTP, the desktop shell's windows. The maker's web API is a local fake; time is
// virtual.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!servicesUp()) GTEST_SKIP() << "needs the test services: run through scripts/test";
        keyring = std::make_unique<test::PrivateKeyring>();
        keychain = std::make_unique<SecretServiceKeychain>();
        ASSERT_TRUE(keychain->isAvailable());
        test::ensureQtApplication();  // off screen: the private keyring takes the display away
        notifications = std::make_unique<DBusDesktopNotifications>();
        parts.panels = std::make_unique<QtOverlayPanels>();
        web.on("GET", "/api/user/account-status", [](const test::RecordedRequest&) {
            return CannedResponse::json(R"({"status":"active"})");
        });
        env.defaults.set(settings::chromaDBUrl, test::ChromaServer::sharedUrl());
        addresses.webOrigin = web.baseUrl();
        addresses.openAIBaseURL = "http://127.0.0.1:9";
        addresses.vectorStoreCollection.collectionName = test::ChromaServer::uniqueName("app");
        addresses.home = env.folder.path();
        addresses.dataFolder = env.folder.path() / "data" / "velko";
    }

    void TearDown() override {
        shell.reset();
        app.reset();
        env.loop.runUntilIdle();
        if (keychain) keychain->remove(AuthTokenStore::service, "");
    }

    void storeSession() {
        env.defaults.set(AuthenticationStateManager::userDefaultsKey, *storedUser().toJson());
        store().setPassword(AuthTokenStore::service, "", "tok-app-5c1e");
    }

    // The key store the application is given: the private keyring's, unless a test sets one.
    Keychain& store() { return appKeychain ? *appKeychain : *keychain; }

    // The set-up for the automation agent: the test display given back for its input and
    // captures (the private keyring's set-up takes it away from the process once it is up), and
    // `anthropic`, the stand-in of the messages API, answering every request with `messagesAnswer`.
    void setUpForAutomation(test::FakeHttpServer& anthropic, std::string messagesAnswer) {
        const char* display = std::getenv("DISPLAY");
        const std::string saved = display ? display : "";
        ApplicationTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_FALSE(saved.empty());
        ::setenv("DISPLAY", saved.c_str(), 1);
        anthropic.on("POST", "/v1/messages",
                     [answer = std::move(messagesAnswer)](const test::RecordedRequest&) {
                         return CannedResponse::json(answer);
                     });
        addresses.anthropicBaseURL = anthropic.baseUrl();
    }

    // Signed in from a stored session, with a model that answers every summary with `summary`
    // (its key stays in the private keyring until the test removes it).
    ConversationServices& launchWithSummaryModel(test::FakeHttpServer& openAI,
                                                 const std::string& summary) {
        openAI.on("POST", "/v1/chat/completions", [summary](const test::RecordedRequest&) {
            return test::ChatCompletionsReplies::completion(summary);
        });
        addresses.openAIBaseURL = openAI.url("/v1");
        KeychainManager(*keychain).storeAPIKey("sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY",
                                               APIKeyProvider::openAI);
        storeSession();
        launch();
        if (!env.loop.runUntil([&] { return app->conversation() != nullptr; })) {
            throw std::runtime_error("the conversation services did not start");
        }
        return *app->conversation();
    }

    // Real time until the key store has answered every call the application made of it.
    void awaitTheKeyStore() {
        if (keyStore) keyStore->awaitAnswers();
    }
    // Virtual time, once the key store has answered.
    void advance(Duration d) {
        awaitTheKeyStore();
        env.loop.advance(d);
    }

    // Half a second of virtual time at a time, each followed by a moment of real time for the
    // store and the model to answer; at most a minute. No step is taken once `condition` holds,
    // also when it came to hold while the key store was answering.
    bool advanceUntil(FunctionRef<bool()> condition) {
        for (int i = 0; i < 120; ++i) {
            awaitTheKeyStore();
            if (condition()) return true;
            env.loop.advance(500ms);
            if (env.loop.runUntil(condition, 100ms)) return true;
        }
        return false;
    }

    // Quit, and the time it takes to finish (four seconds of virtual time at most); answers
    // whether it finished.
    bool quit() {
        bool finished = false;
        app->terminate([&] { finished = true; });
        for (int i = 0; i < 400 && !finished; ++i) {
            advance(10ms);
            env.loop.runUntil([&] { return finished; }, 20ms);
        }
        return finished;
    }

    void launch() {
        DesktopNotifications& shownOn = recordNotifications
                                            ? static_cast<DesktopNotifications&>(parts.recorded)
                                            : *notifications;
        keyStore = std::make_unique<test::KeychainCalls>(store(), env.loop);
        app = std::make_unique<Application>(
            parts.platform(env.loop, env.pool, env.notifications, env.defaults, *keyStore, shownOn),
            addresses);
        shell = std::make_unique<DesktopShell>(*app, *parts.panels);
        if (trayStandIn) shell->hasTray = [] { return true; };
        shell->launch({});
    }

    // The documents and tags of the test's collection once it holds any (empty after 50 s of
    // virtual time): the client's waits (indexing, verification) are on the virtual clock.
    nlohmann::json storedRecords() {
        nlohmann::json stored;
        const auto onServer = [&] {
            stored =
                test::serverGet(test::ChromaServer::sharedUrl(), addresses.vectorStoreCollection,
                                {{"include", {"documents", "metadatas"}}});
            return stored.contains("documents") && !stored["documents"].empty();
        };
        for (int i = 0; i < 100; ++i) {
            advance(500ms);
            if (env.loop.runUntil(onServer, 200ms)) return stored;
        }
        return {{"documents", nlohmann::json::array()}};
    }

    test::TestEnvironment env;
    std::unique_ptr<test::PrivateKeyring> keyring;
    std::unique_ptr<SecretServiceKeychain> keychain;
    Keychain* appKeychain = nullptr;
    // What the application is given of store(): the steps of virtual time wait for its answers.
    std::unique_ptr<test::KeychainCalls> keyStore;
    test::FakeHttpServer web;
    std::unique_ptr<DBusDesktopNotifications> notifications;
    // For a test that would show something on the shared desktop.
    bool recordNotifications = false;
    // Off screen there is no tray: for a test of the tray menu the shell builds it all the same.
    bool trayStandIn = false;
    test::DesktopParts parts{env.loop};
    Application::Addresses addresses;
    std::unique_ptr<Application> app;
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(ApplicationTest, WithoutAStoredSessionTheLaunchWaitsAtTheSignInWindow) {
    launch();
    env.loop.runUntilIdle();

    ASSERT_NE(shell->signInWindows().current(), nullptr);
    EXPECT_EQ(app->conversation(), nullptr);
    EXPECT_EQ(launchLines(env.log.lines()),
              (std::vector<std::string>{"Velko starting...",
                                        "User not authenticated. Showing authentication window."}));
    // The defaults are registered on the way.
    EXPECT_TRUE(env.defaults.boolValue("ShowWelcomeMessage"));
}

// A stored session passes the gate a few turns later; the conversation memory then runs on the
// vector store, shares its session with it, and what it stores reaches the server.
TEST_F(ApplicationTest, AStoredSessionStartsTheConversationServicesOnTheRealStore) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    EXPECT_EQ(launchLines(env.log.lines()),
              storedSessionLaunchTo({
                  "AppDelegate: Essential permissions already granted.",
                  "AppDelegate: Proceeding with full app initialization.",
                  "Initializing app services with context-first intelligence",
                  "Velko coordinator starting in passive mode...",
                  "Velko initialization complete - Smart Panel will only show on user action",
              }));
    EXPECT_TRUE(env.loop.runUntil(
        [&] { return env.log.contains("🔑 Anthropic API Key configured: false"); }));
    // The toolbar and the overlay are up once the services are.
    ASSERT_NE(app->overlay.toolbarWindow(), nullptr);
    EXPECT_TRUE(app->overlay.toolbarWindow()->isVisible());
    ASSERT_TRUE(app->currentUser.currentUser());
    EXPECT_EQ(app->currentUser.currentUser()->id, "u-app-1");

    auto& services = *app->conversation();
    const auto session = services.memory.startNewConversationSession();
    ASSERT_TRUE(services.sessions.currentSession());
    EXPECT_EQ(services.sessions.currentSession()->id, session.id);

    services.memory.storeConversationSegment("We would like to see the pricing for ten seats",
                                             std::string("Customer"),
                                             std::chrono::system_clock::now());
    const auto stored = storedRecords();
    ASSERT_FALSE(stored["documents"].empty());
    EXPECT_EQ(stored["documents"][0], "We would like to see the pricing for ten seats");
    EXPECT_EQ(stored["metadatas"][0]["user_id"], "u-app-1");
    EXPECT_EQ(stored["metadatas"][0]["session_id"], session.id);
}

// The app itself, from the same stored session, passes the same launch steps in the same order as
// the graph assembled in the test.
TEST_F(ApplicationTest, TheAppLaunchesInTheOrderOfTheAssembledGraph) {
    // The private keyring took the display away, so the app finds no X server to probe: its
    // launch takes the road of a missing permission, and so does the graph's.
    parts.devices.input = false;
    storeSession();
    test::TemporaryFolder configHome;
    std::filesystem::create_directories(configHome.path() / "velko");
    env.defaults.flush();
    std::filesystem::copy_file(env.defaults.path(), configHome.path() / "velko" / "settings.json");

    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    const auto assembled = launchLines(env.log.lines());

    test::VelkoProcess velko(
        VELKO_EXECUTABLE,
        test::VelkoProcess::inheritedEnvironment({"XDG_CONFIG_HOME=" + configHome.path().string(),
                                                  "VELKO_WEB_ORIGIN=" + web.baseUrl(),
                                                  "QT_QPA_PLATFORM=offscreen"}),
        {});
    ASSERT_TRUE(velko.waitForLine(
        "Velko initialization complete - Smart Panel will only show on user action"));
    velko.signal(SIGTERM);
    EXPECT_EQ(velko.waitForExit(), 0);
    EXPECT_EQ(launchLines(velko.lines()), assembled);
}

}  // namespace
}  // namespace velko

namespace velko {
namespace {

// Without the accessibility capability the launch starts the services in passive mode at once,
// shows the permission card, and runs the full initialisation once the user has granted it.
TEST_F(ApplicationTest, AMissingPermissionRunsTheWalkAndPassiveModeFirst) {
    parts.devices.input = false;
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    EXPECT_EQ(launchLines(env.log.lines()),
              storedSessionLaunchTo({
                  "AppDelegate: Essential permissions missing. Starting setup flow.",
                  "Velko coordinator starting in passive mode...",
                  "Velko initialization complete - Smart Panel will only show on user action",
              }));
    env.loop.runUntilIdle();
    ASSERT_TRUE(app->permissionWalk.isShowingPermissionPrompt().get());

    parts.devices.input = true;  // the user allowed it in the desktop's settings
    app->permissionWalk.checkAgain();
    ASSERT_TRUE(env.loop.runUntil(
        [&] { return env.log.contains("AppDelegate: Proceeding with full app initialization."); }));
    EXPECT_TRUE(env.log.contains("AppDelegate: Permission flow completed successfully."));
    EXPECT_TRUE(env.defaults.boolValue("PermissionSetupAttemptedAtLeastOnce"));
}

// Quit with a segment still waiting in the memory's batch: the shut-down stores it on the real
// server before it lets the process end.
TEST_F(ApplicationTest, QuitStoresThePendingSegmentsBeforeItFinishes) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    auto& services = *app->conversation();
    services.memory.startNewConversationSession();
    services.memory.addPendingSegment("Send the signed order form before Friday");

    ASSERT_TRUE(quit());
    EXPECT_FALSE(env.log.contains("still being stored after 2 s"));
    const auto stored =
        test::serverGet(test::ChromaServer::sharedUrl(), addresses.vectorStoreCollection,
                        {{"include", {"documents"}}});
    bool found = false;
    for (const auto& document : stored["documents"]) {
        found = found || document.get<std::string>().find(
                             "Send the signed order form before Friday") != std::string::npos;
    }
    EXPECT_TRUE(found) << stored.dump();
    const auto lines = env.log.lines();
    const auto at = [&](const std::string& text) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
        }
        return -1L;
    };
    EXPECT_GE(at("Velko terminating..."), 0);
    EXPECT_LT(at("Velko terminating..."), at("AppDelegate: Stopping all services."));
    EXPECT_LT(at("AppDelegate: Stopping all services."), at("AppDelegate: Services stopped."));

    // Once is enough: a second Quit while the first winds down changes nothing.
    bool again = false;
    app->terminate([&] { again = true; });
    env.loop.runUntilIdle();
    EXPECT_FALSE(again);
}

// Words still on their way to the store when Quit comes were said in the call that is ending:
// they are stored under its session, and the shut-down opens no other one.
TEST_F(ApplicationTest, WhatIsStoredDuringTheShutDownJoinsTheSessionItEnds) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    auto& services = *app->conversation();
    const auto session = services.memory.startNewConversationSession();

    bool finished = false;
    app->terminate([&] { finished = true; });
    ASSERT_TRUE(env.loop.runUntil(
        [&] { return env.log.contains("Ended conversation session with cleanup"); }));
    ASSERT_FALSE(services.memory.currentSession());
    services.memory.storeConversationSegment("Let us sign the order form before Friday",
                                             std::string("Participant"),
                                             env.loop.clock().wallNow());
    const auto stored = storedRecords();
    ASSERT_FALSE(stored["documents"].empty());
    EXPECT_EQ(stored["metadatas"][0]["session_id"], session.id);
    EXPECT_EQ(stored["metadatas"][0]["speaker"], "Participant");
    const auto lines = env.log.lines();
    const auto terminating = std::find(lines.begin(), lines.end(), "Velko terminating...");
    ASSERT_NE(terminating, lines.end());
    EXPECT_TRUE(std::none_of(terminating, lines.end(), [](const std::string& line) {
        return line.find("Started new conversation session") != std::string::npos;
    }));
    EXPECT_TRUE(env.loop.runUntil([&] { return finished; }));
}

// A way of quitting, with the vector store answering or stopped.
struct QuitRow {
    enum class Road { trayMenu, settingsMenu, terminationSignal } road;
    bool storeAnswers;
};

// Named by this description, which CTest turns into ".../TrayMenuStoreStopped".
void PrintTo(const QuitRow& row, std::ostream* out) {
    *out << (row.road == QuitRow::Road::trayMenu       ? "TrayMenu"
             : row.road == QuitRow::Road::settingsMenu ? "SettingsMenu"
                                                       : "TerminationSignal")
         << (row.storeAnswers ? "StoreAnswering" : "StoreStopped");
}

// Each row quits a signed-in Velko with a conversation session under way and ends the process as
// `main` ends it: the requests still out cancelled, the shell and the services destroyed. A fixture
// of its own for each, since the cancelled requests stay cancelled. The shell has its tray menu and
// watches the termination signals, as in the app; the signals' earlier handling comes back at the
// end.
class QuitTest : public ApplicationTest, public ::testing::WithParamInterface<QuitRow> {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        trayStandIn = true;
    }

    void TearDown() override {
        ApplicationTest::TearDown();
        UnixSignals::stopWatching();
    }

    void quitBy(QuitRow::Road road) {
        switch (road) {
            case QuitRow::Road::trayMenu: chooseQuitInTheTrayMenu(); return;
            case QuitRow::Road::settingsMenu: {
                app->overlay.toggleMenuOverlay();
                env.loop.advance(300ms);
                test::processQtEventsFor(50ms);
                auto* panel = dynamic_cast<PanelWindow*>(app->overlay.menuOverlayWindow());
                ASSERT_NE(panel, nullptr);
                auto* menu = panel->window()->findChild<SettingsMenuView*>();
                ASSERT_NE(menu, nullptr);
                menu->quitButton().click();
                return;
            }
            case QuitRow::Road::terminationSignal: sendTerminationSignal(); return;
        }
    }

    // The entry a user clicks in the menu of the shell's tray icon.
    void chooseQuitInTheTrayMenu() {
        ASSERT_NE(shell->statusMenu(), nullptr);
        const auto entries = shell->statusMenu()->menu().actions();
        const auto quit = std::find_if(entries.begin(), entries.end(), [](const QAction* entry) {
            return entry->text() == "Quit Velko";
        });
        ASSERT_NE(quit, entries.end());
        (*quit)->trigger();
    }

    // SIGTERM to the process, whose handler hands it to Qt's event loop.
    void sendTerminationSignal() {
        struct sigaction handling {};
        sigaction(SIGTERM, nullptr, &handling);
        // Unwatched, the signal would end the test's process.
        ASSERT_NE(handling.sa_handler, SIG_DFL) << "nothing watches SIGTERM";
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(test::processQtEventsUntil(
            [&] { return env.log.contains("Velko terminating..."); }, 5s));
    }
};

// The listening's stop and the shut-down both ask for the session's end: it runs once on every
// road, and says whether the store confirmed it.
TEST_P(QuitTest, EndsTheSessionOnce) {
    env.defaults.set(settings::chromaDBUrl, GetParam().storeAnswers
                                                ? test::ChromaServer::sharedUrl()
                                                : std::string("http://127.0.0.1:9"));
    storeSession();
    launch();
    shell->quitOnTerminationSignals();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    auto& memory = app->conversation()->memory;
    memory.startNewConversationSession();
    memory.addPendingSegment("Send the signed order form before Friday");
    env.log.clear();

    ASSERT_NO_FATAL_FAILURE(quitBy(GetParam().road));
    ASSERT_TRUE(advanceUntil([&] { return env.log.contains("AppDelegate: Services stopped."); }));
    app->endOutgoingRequests();
    shell.reset();
    app.reset();
    env.loop.runUntilIdle();
    EXPECT_EQ(env.log.count("Session ended"), 1u);
    EXPECT_TRUE(env.log.contains(GetParam().storeAnswers
                                     ? "✅ [ChromaDB] Session ended with successful cleanup"
                                     : "⚠️ [ChromaDB] Session ended but cleanup failed: "));
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, QuitTest,
                         ::testing::Values(QuitRow{QuitRow::Road::trayMenu, false},
                                           QuitRow{QuitRow::Road::trayMenu, true},
                                           QuitRow{QuitRow::Road::settingsMenu, false},
                                           QuitRow{QuitRow::Road::settingsMenu, true},
                                           QuitRow{QuitRow::Road::terminationSignal, false},
                                           QuitRow{QuitRow::Road::terminationSignal, true}));

// What the memory fallback kept in an earlier run cannot be read: the file stays, set aside, and
// the user is told.
TEST_F(ApplicationTest, AnUnreadableOfflineJournalIsKeptAsideAndReported) {
    const auto journal = addresses.dataFolder / "offline-segments.json";
    std::filesystem::create_directories(addresses.dataFolder);
    std::ofstream(journal) << R"({"segments":[{"id":"A1","text":"cut sh)";
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    ASSERT_TRUE(env.loop.runUntil([&] { return !app->errors.recentErrors().empty(); }));
    const auto& error = app->errors.recentErrors().front();
    EXPECT_EQ(error.severity, ErrorSeverity::error);
    EXPECT_NE(error.message.find("could not be read; the file is kept as " + journal.string() +
                                 ".damaged-"),
              std::string::npos)
        << error.message;
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// The live loop as the application assembles it: every analysis cycle asks the action
// generation for its actions and hands them, with the model's summary, to the smart panel's own
// receiver, although Listen's coaching start re-installs the speech manager's forwarder.
TEST_F(ApplicationTest, TheAnalysisCycleHandsThreeActionsToTheSmartPanel) {
    test::FakeHttpServer openAI;
    auto& services = launchWithSummaryModel(
        openAI, "• Pricing was raised for ten seats\n• The budget is fixed this quarter");
    services.memory.startNewConversationSession();
    services.speech.enableContextFirstCoaching();
    services.memory.storeConversationSegment(
        "Honestly the price seems too expensive for our budget this quarter",
        std::string("Customer"), std::chrono::system_clock::now());

    ASSERT_TRUE(advanceUntil([&] {
        return env.log.contains("⚡ [UNIFIED FLOW] Received 3 actions from context store");
    }));
    EXPECT_TRUE(env.log.contains("🎯 [INTEGRATED ACTION PIPELINE] Generated 3 enhanced actions"));
    EXPECT_FALSE(env.log.contains("Forwarding 3 actions to Smart Panel"));
    // The performance monitor timed the cycle's model call.
    EXPECT_FALSE(app->performanceMonitor.stats(PipelineStage::aiAnalysis).samples.empty());
    KeychainManager(*keychain).deleteAPIKey(APIKeyProvider::openAI);
}

}  // namespace
}  // namespace velko

namespace velko {
namespace {

// The tips the application hands to the overlay, as "DisplayNewTip" carries them.
class ShownTips {
public:
    explicit ShownTips(NotificationCenter& notifications)
        : observer_(
              notifications.observeDirect(overlay_notifications::displayNewTip,
                                          [this](const TipModel& tip) { tips.push_back(tip); })) {}
    std::vector<TipModel> tips;

private:
    ObserverToken observer_;
};

// The agent's key is read from the key store, as the agent reads it; its start is the most the
// console shows of it.
TEST_F(ApplicationTest, TheAnthropicKeyChecksReadTheKeyStore) {
    struct Case {
        std::optional<std::string> stored;
        std::string validationLine;
        std::string validationTip;
        std::string verificationLine;
        std::string verificationTip;
    };
    // clang-format off
    const std::vector<Case> cases{
        {std::nullopt, "❌ [API KEY] No API key found", "❌ No Anthropic API key found",
         "Anthropic API Key: Not configured", "❌ Anthropic API Key not set. Please add it in Settings or set directly."},
        {"YOUR_ANTHROPIC_API_KEY_HERE", "❌ [API KEY] Invalid format - should start with 'sk-ant-'", "❌ Invalid API key format",
         "Anthropic API Key: Not configured", "❌ Anthropic API Key not set. Please add it in Settings or set directly."},
        {"sk-ant-api03-secretpart", "✅ [API KEY] Format looks correct - Length: 23", "✅ API Key validated successfully",
         "Anthropic API Key: sk-ant-...", "✅ Anthropic API Key found and set"},
    };
    // clang-format on
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        keychain->remove("com.tavrin.anthropic.key", "");
        if (c.stored) keychain->setPassword("com.tavrin.anthropic.key", "", *c.stored);
        ShownTips shown(env.notifications);
        app->validateAnthropicAPIKey();
        app->verifyAnthropicAPIKey();
        // Other tips of the launch may come between.
        std::vector<TipModel> keyTips;
        env.loop.runUntil([&] {
            keyTips.clear();
            for (const auto& tip : shown.tips) {
                if (tip.text.find("API") != std::string::npos) keyTips.push_back(tip);
            }
            return keyTips.size() == 2;
        });
        ASSERT_EQ(keyTips.size(), 2u);
        EXPECT_EQ(keyTips[0].text, c.validationTip);
        EXPECT_EQ(keyTips[0].source, std::optional<std::string>("Validation"));
        EXPECT_EQ(keyTips[1].text, c.verificationTip);
        EXPECT_EQ(keyTips[1].source, std::nullopt);
        EXPECT_TRUE(env.log.contains(c.validationLine));
        EXPECT_TRUE(env.log.contains(c.verificationLine));
        EXPECT_FALSE(env.log.contains("secretpart"));
    }
    keychain->remove("com.tavrin.anthropic.key", "");
}

// Before anyone has signed in there is no overlay to show a tip in: the report goes to the
// desktop's notifications, and the walk waits for the launch after the sign-in.
TEST_F(ApplicationTest, ThePermissionReportBeforeTheSignInNeedsNoOverlay) {
    parts.devices.input = false;
    recordNotifications = true;
    launch();
    env.loop.runUntilIdle();
    app->performPermissionCheck();
    env.loop.runUntilIdle();
    ASSERT_FALSE(parts.recorded.shown.empty());
    EXPECT_EQ(parts.recorded.shown.back().body,
              "Essential Permissions: Missing.\nEye Tracking: Disabled in settings.");
    EXPECT_EQ(app->overlay.overlayWindow(), nullptr);
    EXPECT_FALSE(env.log.contains("Failed to create overlay window"));
    EXPECT_FALSE(app->permissionWalk.isShowingPermissionPrompt().get());
}

// An OPENAI_API_KEY the validator refuses leaves the language model without a key: the launch
// says so once, naming the setting (before the sign-in, on the desktop's notifications).
TEST_F(ApplicationTest, ARefusedKeyFromTheEnvironmentIsToldOnceAtLaunch) {
    recordNotifications = true;
    ::setenv("OPENAI_API_KEY", ("sk-test" + std::string(40, 'b')).c_str(), 1);
    launch();
    const auto aboutTheKey = [&] {
        return std::count_if(parts.recorded.shown.begin(), parts.recorded.shown.end(),
                             [](const auto& shown) {
                                 return shown.body.find("OPENAI_API_KEY") != std::string::npos;
                             });
    };
    const bool told = env.loop.runUntil([&] { return aboutTheKey() > 0; });
    ::unsetenv("OPENAI_API_KEY");
    ASSERT_TRUE(told);
    env.loop.runUntilIdle();
    EXPECT_EQ(aboutTheKey(), 1);
    for (const auto& shown : parts.recorded.shown) {
        EXPECT_EQ(shown.body.find("sk-test"), std::string::npos) << shown.body;
    }
    EXPECT_FALSE(KeychainManager(*keychain).hasAPIKey(APIKeyProvider::openAI));
}

TEST_F(ApplicationTest, ThePermissionReportSaysWhatIsGrantedAndRestartsTheWalkWhenNeeded) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    env.loop.runUntilIdle();

    {
        ShownTips shown(env.notifications);
        app->performPermissionCheck();
        env.loop.runUntilIdle();
        ASSERT_EQ(shown.tips.size(), 1u);
        EXPECT_EQ(shown.tips[0].text,
                  "Essential Permissions: Granted.\nEye Tracking: Disabled in settings.");
        EXPECT_EQ(shown.tips[0].type, TipModel::TipType::suggestion);
    }
    {
        env.defaults.set("UseEyeTracking", true);
        parts.devices.camera = CaptureAuthorizationStatus::denied;
        ShownTips shown(env.notifications);
        app->performPermissionCheck();
        env.loop.runUntilIdle();
        ASSERT_EQ(shown.tips.size(), 2u);
        EXPECT_EQ(shown.tips[0].text,
                  "Essential Permissions: Granted.\nEye Tracking: Camera Missing.");
        EXPECT_EQ(shown.tips[1].text,
                  "Eye tracking is enabled, but camera permission is missing. Please grant it in "
                  "System Settings.");
        env.defaults.set("UseEyeTracking", false);
    }
    {
        parts.devices.input = false;
        ShownTips shown(env.notifications);
        app->performPermissionCheck();
        env.loop.runUntilIdle();
        ASSERT_GE(shown.tips.size(), 1u);
        EXPECT_EQ(shown.tips[0].text,
                  "Essential Permissions: Missing.\nEye Tracking: Disabled in settings.");
        EXPECT_EQ(shown.tips[0].type, TipModel::TipType::warning);
        EXPECT_TRUE(
            env.log.contains("AppDelegate: Essential permissions missing, restarting setup flow."));
        ASSERT_TRUE(app->permissionWalk.isShowingPermissionPrompt().get());
    }
}

// The check's answer opens in the overlay's panel at the top of the screen, where the settings
// window lies: the window steps back for it whichever way the check was started, as the shell
// wires them, and "Settings..." brings it back. A window never opened stays so.
TEST_F(ApplicationTest, TheSettingsWindowStepsBackForThePermissionCheckFromTheTrayOrItself) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    env.loop.runUntilIdle();
    SettingsWindowOwner& settings = shell->settingsWindow();
    const auto fromTheTray = [&] { shell->statusMenuActions().checkPermissions(); };
    const auto fromTheWindow = [&] { settings.view()->checkPermissionsButton().click(); };
    struct Case {
        const char* what;
        bool windowOpen;
        std::function<void()> check;
    };
    const std::vector<Case> cases{
        {"the tray menu, the window never opened", false, fromTheTray},
        {"the tray menu, the window open", true, fromTheTray},
        {"the window's own button", true, fromTheWindow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.windowOpen) test::showSettingsWindowAside(settings);
        ShownTips shown(env.notifications);
        c.check();
        env.loop.runUntilIdle();
        ASSERT_EQ(shown.tips.size(), 1u);
        EXPECT_EQ(shown.tips[0].text,
                  "Essential Permissions: Granted.\nEye Tracking: Disabled in settings.");
        EXPECT_TRUE(!settings.window() || !settings.window()->isVisible());
        if (!c.windowOpen) continue;
        app->openSettings();
        EXPECT_TRUE(test::processQtEventsUntil([&] { return settings.window()->isVisible(); }));
        settings.window()->hide();
    }
}

}  // namespace
}  // namespace velko

namespace velko {
namespace {

// The tips that reach the smart panel, as "DisplaySmartPanelTip" carries them.
class SmartPanelTips {
public:
    explicit SmartPanelTips(NotificationCenter& notifications)
        : observer_(notifications.observeDirect(panel_notifications::displaySmartPanelTip,
                                                [this](const TipModel& tip) {
                                                    std::lock_guard lock(mutex_);
                                                    tips_.push_back(tip);
                                                })) {}
    std::vector<TipModel> tips() const {
        std::lock_guard lock(mutex_);
        return tips_;
    }
    bool hasSource(const std::string& source) const { return from(source).has_value(); }
    // The first tip from `source`.
    std::optional<TipModel> from(const std::string& source) const {
        const auto all = tips();
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const TipModel& tip) { return tip.source == source; });
        return it == all.end() ? std::nullopt : std::optional<TipModel>(*it);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        tips_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<TipModel> tips_;
    ObserverToken observer_;
};

// The stage coach follows the detector from the moment someone signs in: a stage held above 0.8
// for 2 s brings its "Stage Coach" tip.
TEST_F(ApplicationTest, AStageHeldConfidentlyForTwoSecondsBringsTheStageCoachTip) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    auto& services = *app->conversation();
    SmartPanelTips tips(env.notifications);

    services.stageEngines.stageDetector.updateStage(ConversationStage::closing, 0.85F);
    advance(1900ms);
    EXPECT_FALSE(tips.hasSource("Stage Coach"));
    advance(100ms);
    ASSERT_TRUE(env.loop.runUntil([&] { return tips.hasSource("Stage Coach"); }));
    const auto all = tips.tips();
    const auto coach = std::find_if(
        all.begin(), all.end(), [](const TipModel& tip) { return tip.source == "Stage Coach"; });
    EXPECT_EQ(coach->text, "Summarize the value and discuss clear next steps");
}

// While listening, a buyer's objection heard by the analysis cycle puts its action at the front
// of the smart panel's list, with the "Objection detected!" tip; Stop switches that off.
TEST_F(ApplicationTest, ABuyersObjectionWhileListeningLeadsThePanelsActions) {
    test::FakeHttpServer openAI;
    auto& services = launchWithSummaryModel(openAI, "• The buyer finds the price too high");
    auto& objectionActions = services.stageEngines.objectionIntegration;
    EXPECT_FALSE(objectionActions.isObjectionDetectionActive.get());

    services.listening.startContinuousListeningFlow();
    env.loop.runUntilIdle();
    ASSERT_TRUE(services.listening.isRecording().get());
    EXPECT_TRUE(objectionActions.isObjectionDetectionActive.get());
    services.memory.storeConversationSegment(
        "Honestly the price seems too expensive for our budget this quarter", std::string("Buyer"),
        std::chrono::system_clock::now());

    ASSERT_TRUE(advanceUntil([&] {
        return env.log.contains(
            "🎯 [OBJECTION INTEGRATION] Integrated 1 objection-specific actions");
    }));
    auto* window = dynamic_cast<PanelWindow*>(app->overlay.overlayWindow());
    ASSERT_NE(window, nullptr);
    auto* root = window->window()->findChild<OverlayRootView*>();
    ASSERT_NE(root, nullptr);
    const auto& actions = root->state().smartPanel().fields().dynamicActions;
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.front().text, "Address Price/Budget objection");
    EXPECT_EQ(actions.front().icon, "💰");
    const auto tip = root->state().viewModel().currentTip.get();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->text, "Objection detected! Address Price/Budget objection");

    services.listening.finishListening();
    env.loop.runUntilIdle();
    EXPECT_FALSE(objectionActions.isObjectionDetectionActive.get());
    EXPECT_TRUE(objectionActions.recentObjections.get().empty());
    KeychainManager(*keychain).deleteAPIKey(APIKeyProvider::openAI);
}

// Listening feeds the data pipeline its audio but starts none of its loops: the first block only
// brings the server link to life, and nothing of the call is sent. Quit stops a started pipeline.
TEST_F(ApplicationTest, ListenOnlyDialsTheLinkAndQuitStopsAStartedPipeline) {
    env.defaults.set("ServerURL", "ws://127.0.0.1:9/stream");
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    auto& services = *app->conversation();
    std::vector<ConnectionState::Case> states;
    auto watching = app->serverLink.connectionStateSubject().subscribe(
        [&](const ConnectionState& state) { states.push_back(state.kind); });
    advance(2s);
    EXPECT_EQ(states, std::vector<ConnectionState::Case>{ConnectionState::Case::disconnected});

    services.listening.startContinuousListeningFlow();
    ASSERT_TRUE(env.loop.runUntil([&] {
        return env.log.contains("DataPipelineManager: Backpressure control system active");
    }));
    ASSERT_TRUE(env.loop.runUntil([&] {
        return std::count(states.begin(), states.end(), ConnectionState::Case::connecting) > 0;
    }));
    advance(3s);
    env.loop.runUntil([] { return false; }, 300ms);
    EXPECT_FALSE(services.dataPipeline.isRunning());
    // Every loop and every frame asks for the processing mode, which says so.
    EXPECT_FALSE(env.log.contains("[EMERGENCY]"));
    EXPECT_FALSE(env.log.contains("[PIPELINE]"));

    services.dataPipeline.start();
    ASSERT_TRUE(services.dataPipeline.isRunning());
    ASSERT_TRUE(quit());
    EXPECT_FALSE(services.dataPipeline.isRunning());
    EXPECT_TRUE(env.log.contains("DataPipelineManager: Pipeline stopped"));
}

constexpr KeyCombination kCommandOption(std::int64_t keyCode) {
    return {keyCode, 2304};
}

// Each sign-in registers the 21 built-in keys and the developer keys; the one developer key that
// parses to a combination already held is refused and its id is used up; quitting drops them all.
TEST_F(ApplicationTest, EverySignInRegistersTheHotKeysAndQuitDropsThem) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    const auto lines = env.log.lines();
    const auto refused = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Failed to register custom shortcut ⌘⌥⌃?") != std::string::npos;
    });
    ASSERT_NE(refused, lines.end());
    const auto next = std::find_if(refused, lines.end(), [](const std::string& line) {
        return line.find("Successfully registered custom shortcut") != std::string::npos;
    });
    ASSERT_NE(next, lines.end());
    EXPECT_NE(next->find("Successfully registered custom shortcut ⌘⌥C with ID 1010"),
              std::string::npos);
    EXPECT_EQ(app->hotKeys.registeredHotKeys().size(), 21u);
    EXPECT_EQ(app->hotKeys.customShortcuts().size(), 24u);

    // A later sign-in in the same process: the same bindings under new ids.
    app->registerTestingShortcuts();
    EXPECT_TRUE(env.log.contains("Successfully registered custom shortcut ⌘⌥C with ID 1035"));
    EXPECT_EQ(parts.hotKeyDevice.grabCount(), 21u + 24u);

    bool finished = false;
    app->terminate([&] { finished = true; });
    ASSERT_TRUE(advanceUntil([&] { return finished; }));
    EXPECT_EQ(parts.hotKeyDevice.grabCount(), 0u);
    EXPECT_FALSE(parts.hotKeyDevice.listening());
}

// ⌘/ hides the panels and remembers it; the next press brings them back.
TEST_F(ApplicationTest, CommandSlashTogglesTheOverlayAndStoresIt) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    ASSERT_TRUE(app->overlay.toolbarWindow()->isVisible());

    parts.hotKeyDevice.press({44, 256});
    advance(1s);
    EXPECT_FALSE(env.defaults.boolValue("TipsVisible"));
    EXPECT_FALSE(app->overlay.toolbarWindow()->isVisible());

    parts.hotKeyDevice.press({44, 256});
    advance(1s);
    EXPECT_TRUE(env.defaults.boolValue("TipsVisible"));
    EXPECT_TRUE(app->overlay.toolbarWindow()->isVisible());
}

// ⌘8, ⌘9 and ⌘P run the real automation agent: without an Anthropic key each fails before the
// capture or any request, and the hot keys are suspended and back, the built-in ones only.
TEST_F(ApplicationTest, AutomationKeysWithoutAnAnthropicKeyFailBeforeAnythingIsCapturedOrSent) {
    test::FakeHttpServer anthropic;
    addresses.anthropicBaseURL = anthropic.baseUrl();
    keychain->remove("com.tavrin.anthropic.key", "");
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    SmartPanelTips shown(env.notifications);

    parts.hotKeyDevice.press({28, 256});
    ASSERT_TRUE(advanceUntil([&] { return shown.hasSource("Claude API Test"); }));
    const auto tip = *shown.from("Claude API Test");
    EXPECT_EQ(tip.text,
              "❌ **Claude API Test Failed**\n\n**Error:** No Anthropic API key configured\n\n"
              "Please check your Anthropic API key in settings.");
    EXPECT_EQ(tip.type, TipModel::TipType::warning);

    struct Key {
        KeyCombination keys;
        const char* failure;
    };
    for (const Key key :
         {Key{{25, 256}, "❌ Claude integration test failed: No Anthropic API key"},
          Key{{35, 256}, "❌ Aggressive Claude test failed: No Anthropic API key"}}) {
        SCOPED_TRACE(key.failure);
        parts.hotKeyDevice.press(key.keys);
        EXPECT_TRUE(advanceUntil([&] { return env.log.contains(key.failure); }));
    }
    EXPECT_EQ(anthropic.requestCount(), 0u);
    EXPECT_EQ(env.log.count("❌ [CLAUDE] FAILING: No API key configured"), 3u);
    EXPECT_FALSE(env.log.contains("Starting real screen capture"));
    EXPECT_EQ(env.log.count("🚫 [AUTOMATION] Temporarily disabling Velko shortcuts..."), 3u);
    EXPECT_EQ(env.log.count("✅ [AUTOMATION] Re-enabling Velko shortcuts..."), 3u);
    EXPECT_EQ(app->hotKeys.registeredHotKeys().size(), 21u);
    EXPECT_TRUE(app->hotKeys.customShortcuts().empty());
    EXPECT_FALSE(app->hotKeys.holdsStopKey());
    EXPECT_EQ(parts.hotKeyDevice.callsOffMainThread, 0);
}

// The key store's answer as the automation test key (⌘8) and a question about the screen tell it:
// only a key the store says is absent is called missing; a store that did not answer (a stalled
// keyring) or is locked says so, and sends nobody to the settings for a key that is there.
class KeyStoreAnswerTest : public ApplicationTest {
protected:
    void SetUp() override {
        setUpForAutomation(anthropic,
                           R"({"content":[{"type":"text","text":"1. Open the calendar"}]})");
        if (IsSkipped()) return;
        openAI.on("POST", "/v1/chat/completions", [](const test::RecordedRequest&) {
            return test::ChatCompletionsReplies::completion("A pricing slide.");
        });
        addresses.openAIBaseURL = openAI.url("/v1");
        appKeychain = &memory;
        storeSession();
        launch();
        ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    }

    // The words of the tip that ends a question about the screen.
    std::string askAboutTheScreen(const SmartPanelTips& shown) {
        app->conversation()->askPanel.askQuestion("what is on my screen", {});
        const auto answers = [&] {
            std::vector<std::string> texts;
            for (const auto& tip : shown.tips()) {
                if (tip.source == "Ask AI" || tip.source == "Ask AI Error") {
                    texts.push_back(tip.text);
                }
            }
            return texts;
        };
        // The progress tip, then the answer's or the failure's.
        if (!advanceUntil([&] { return answers().size() >= 2; })) return "(no answer)";
        return answers().back();
    }

    MemoryKeychain memory;
    test::FakeHttpServer anthropic;
    test::FakeHttpServer openAI;
};

TEST_F(KeyStoreAnswerTest, OnlyAKeyTheStoreSaysIsAbsentIsCalledMissing) {
    enum class Store { answers, stalled, locked, keyAbsent };
    struct Case {
        const char* name;
        Store store;
        std::string automationTip;
        std::string questionTip;
    };
    const std::vector<Case> cases{
        {"stored, the store answering", Store::answers,
         "✅ **Claude Connection Successful**\n\n**Response:**\n1. Open the calendar\n\n"
         "**Planned Actions:**\n• 1. Open the calendar",
         "A pricing slide."},
        {"the store stalled", Store::stalled,
         "❌ **Claude API Test Failed**\n\n**Error:** The key store did not answer - please try "
         "again",
         "Sorry, I couldn't analyze your screen: The key store did not answer - please try again"},
        {"the store locked", Store::locked,
         "❌ **Claude API Test Failed**\n\n**Error:** The key store is locked - please unlock it "
         "and try again",
         "Sorry, I couldn't analyze your screen: The key store is locked - please unlock it and "
         "try again"},
        {"no key stored", Store::keyAbsent,
         "❌ **Claude API Test Failed**\n\n**Error:** No Anthropic API key configured\n\n"
         "Please check your Anthropic API key in settings.",
         "Sorry, I couldn't analyze your screen: OpenAI API key not configured"},
    };
    SmartPanelTips shown(env.notifications);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory.failWith(std::nullopt);
        for (const char* service : {"com.tavrin.anthropic.key", "com.tavrin.openai.key"}) {
            memory.remove(service, "");
        }
        if (c.store != Store::keyAbsent) {
            memory.setPassword("com.tavrin.anthropic.key", "",
                               "sk-ant-api03-stand-in-key-0123456789");
            memory.setPassword("com.tavrin.openai.key", "", "sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY");
        }
        if (c.store == Store::stalled) memory.failWith(KeyringStall::noAnswerWithin(5s));
        if (c.store == Store::locked) {
            memory.failWith(KeychainAccessError(KeychainAccessError::Code::locked, "locked"));
        }
        shown.clear();
        parts.hotKeyDevice.press({28, 256});
        ASSERT_TRUE(advanceUntil([&] { return shown.hasSource("Claude API Test"); }));
        EXPECT_EQ(shown.from("Claude API Test")->text, c.automationTip);
        EXPECT_EQ(askAboutTheScreen(shown), c.questionTip);
    }
    memory.failWith(std::nullopt);
}

// ⌘P with a key: the real agent captures the test display and clicks where a local stand-in of
// the messages API tells it. Pressed while a click holds the button down, Escape ends the run at
// once (no virtual time passes), the button is up on the display, Escape is let go and the
// built-in hot keys are back; the run shows no tip.
class AutomationStopTest : public ApplicationTest {
protected:
    void SetUp() override {
        // The agent's input and the button check need the test display.
        setUpForAutomation(anthropic,
                           R"({"content":[{"type":"tool_use","id":"c1","name":"computer",)"
                           R"("input":{"action":"left_click","coordinate":[640,400]}}]})");
        if (IsSkipped()) return;
        keychain->setPassword("com.tavrin.anthropic.key", "",
                              "sk-ant-api03-stand-in-key-0123456789");
        storeSession();
        launch();
        ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    }

    void TearDown() override {
        if (keychain) keychain->remove("com.tavrin.anthropic.key", "");
        ApplicationTest::TearDown();
    }

    // ⌘P, then real time alone until the agent's first click holds the button down (the loop's
    // limit, stretched under the sanitizers: the agent's answer and its XTest click are our own
    // code). The key store's answer, the capture and the request take no virtual time; a step of
    // it taken while any was out would let the click's 100 ms pass, and the button go up, in it.
    void startARunThatHoldsTheButton() {
        parts.hotKeyDevice.press({35, 256});
        ASSERT_TRUE(env.loop.runUntil([] { return test::leftButtonDown(); }));
        ASSERT_TRUE(app->hotKeys.holdsStopKey());
        EXPECT_TRUE(app->shortcutActions.automationRunning().get());
    }

    test::FakeHttpServer anthropic;
};

TEST_F(AutomationStopTest, EscapeEndsTheRunAtOnceWithTheButtonUpAndTheHotKeysBack) {
    startARunThatHoldsTheButton();
    parts.hotKeyDevice.press({53, 0});
    ASSERT_TRUE(env.loop.runUntil([&] { return !app->shortcutActions.automationRunning().get(); }));
    EXPECT_FALSE(test::leftButtonDown());
    EXPECT_TRUE(env.log.contains("⏹️ [AUTOMATION] Run stopped"));
    EXPECT_EQ(app->hotKeys.registeredHotKeys().size(), 21u);
    EXPECT_FALSE(app->hotKeys.holdsStopKey());
    EXPECT_EQ(anthropic.requestCount(), 1u);
    EXPECT_FALSE(env.log.contains("Aggressive Claude test failed"));
}

// Quit stops the run first: the button is up before the services wind down, and the run's end
// gives back no hot key.
TEST_F(AutomationStopTest, QuitEndsTheRunFirstAndLeavesNoHotKey) {
    startARunThatHoldsTheButton();
    bool finished = false;
    app->terminate([&] { finished = true; });
    ASSERT_TRUE(
        env.loop.runUntil([&] { return env.log.contains("⏹️ [AUTOMATION] Run stopped"); }));
    EXPECT_FALSE(test::leftButtonDown());
    ASSERT_TRUE(advanceUntil([&] { return finished; }));
    EXPECT_EQ(parts.hotKeyDevice.grabCount(), 0u);
    EXPECT_FALSE(parts.hotKeyDevice.listening());
    EXPECT_EQ(anthropic.requestCount(), 1u);
}

// ⌘⌥S asks the real server; an address where nothing answers is a failed check.
TEST_F(ApplicationTest, TheServerCheckKeyTellsWhetherTheVectorStoreAnswers) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    SmartPanelTips tips(env.notifications);

    parts.hotKeyDevice.press(kCommandOption(1));
    ASSERT_TRUE(env.loop.runUntil([&] { return tips.from("Server Check").has_value(); }, 10s));
    EXPECT_EQ(tips.from("Server Check")->text, "ChromaDB Server Status: ✅ Running");
    EXPECT_EQ(tips.from("Server Check")->type, TipModel::TipType::suggestion);

    tips.clear();
    env.defaults.set(settings::chromaDBUrl, std::string("http://127.0.0.1:9"));
    env.loop.runUntilIdle();
    parts.hotKeyDevice.press(kCommandOption(1));
    ASSERT_TRUE(env.loop.runUntil([&] { return tips.from("Server Check").has_value(); }, 10s));
    EXPECT_EQ(tips.from("Server Check")->text.rfind("❌ ChromaDB Server Check Failed: ", 0), 0u);
    EXPECT_EQ(tips.from("Server Check")->type, TipModel::TipType::warning);
}

// ⌘⌥⌫ asks first. Declined, nothing goes; confirmed, the signed-in user's segments are gone from
// the server and another user's stay.
TEST_F(ApplicationTest, ClearingAllConversationDataAsksFirstAndTakesOnlyTheUsersSegments) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    const auto url = test::ChromaServer::sharedUrl();
    ConversationSegment mine{"8C1D5C0E-0000-4000-8000-000000000001",
                             "Our budget is tight",
                             std::string("Participant"),
                             std::chrono::system_clock::now(),
                             {{"user_id", "u-app-1"}, {"session_id", "s-1"}},
                             std::nullopt};
    ConversationSegment theirs{"8C1D5C0E-0000-4000-8000-000000000002",
                               "Another user's call",
                               std::string("You"),
                               std::chrono::system_clock::now(),
                               {{"user_id", "u-other"}, {"session_id", "s-2"}},
                               std::nullopt};
    test::serverAdd(url, addresses.vectorStoreCollection, {mine, theirs});
    const auto storedIds = [&] {
        const auto stored = test::serverGet(url, addresses.vectorStoreCollection,
                                            {{"include", nlohmann::json::array()}});
        std::vector<std::string> ids = stored.value("ids", std::vector<std::string>{});
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    ASSERT_EQ(storedIds().size(), 2u);

    std::vector<std::string> questions;
    bool answer = false;
    app->developerActions()->confirm = [&](const std::string& question,
                                           std::function<void(bool)> reply) {
        questions.push_back(question);
        reply(answer);
    };
    SmartPanelTips tips(env.notifications);
    parts.hotKeyDevice.press(kCommandOption(51));
    env.loop.runUntil([&] { return false; }, 500ms);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("ana@example.com"), std::string::npos);
    EXPECT_EQ(storedIds().size(), 2u);
    EXPECT_TRUE(env.log.contains("Clearing cancelled - nothing was deleted"));

    answer = true;
    parts.hotKeyDevice.press(kCommandOption(51));
    ASSERT_TRUE(advanceUntil([&] { return tips.from("Data Management").has_value(); }));
    EXPECT_EQ(tips.from("Data Management")->text,
              "🗑️ All conversation data cleared from ChromaDB");
    EXPECT_EQ(storedIds(), std::vector<std::string>{theirs.id});
}

// ⌘⌥V runs the five self-tests against the real store and sums them up in one report.
TEST_F(ApplicationTest, ThePriorityOneVerificationReportsItsFiveSelfTests) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    SmartPanelTips tips(env.notifications);
    parts.hotKeyDevice.press(kCommandOption(9));
    ASSERT_TRUE(advanceUntil([&] { return tips.from("Priority 1 Verification").has_value(); }));
    const auto report = *tips.from("Priority 1 Verification");
    EXPECT_EQ(report.text.rfind("🎯 **Priority 1 Verification Report**\n\n**Overall Status:** ", 0),
              0u);
    for (const char* name : {"ChromaDB Server", "Collection Creation", "Storage/Retrieval",
                             "Keyboard Shortcuts", "Context Store"}) {
        EXPECT_NE(report.text.find(std::string(name) + ": "), std::string::npos) << name;
    }
    EXPECT_NE(report.text.find("✅ Keyboard Shortcuts: PASS"), std::string::npos);
    EXPECT_NE(report.text.find("✅ ChromaDB Server: PASS"), std::string::npos);
    ASSERT_TRUE(report.confidence.has_value());
    EXPECT_EQ(report.type,
              *report.confidence >= 0.8F ? TipModel::TipType::insight : TipModel::TipType::warning);
    EXPECT_TRUE(tips.from("Verification").has_value());  // the start tip, 0.5 s after
}

}  // namespace
}  // namespace velko

namespace velko {
namespace {

// The data pipeline's gaze buffer, as far as the tests look into it.
class RecordingGazeBuffer final : public GazePointSink {
public:
    void appendGazePoint(Point point) override {
        std::lock_guard lock(mutex_);
        points_.push_back(point);
    }
    std::vector<Point> points() const {
        std::lock_guard lock(mutex_);
        return points_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Point> points_;
};

class NoCalibrationWindows final : public CalibrationWindows {
public:
    void showCalibrationWindow(CalibrationManager&) override {}
    std::optional<Rect> calibrationArea() const override { return std::nullopt; }
};

// An eye tracker on a scripted camera and detector, given to the application as its delegate.
class EyeTrackingTest : public ApplicationTest {
protected:
    void signInWithATracker() {
        storeSession();
        launch();
        ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
        env.defaults.set("UseEyeTracking", true);
        app->setGazePointSink(&gazeBuffer);
        app->setEyeTracker(std::make_unique<CameraEyeTracker>(
            EyeTrackerServices{env.loop, env.notifications, env.defaults, camera, detector,
                               calibration, [this] { return parts.panels->mainScreen(); }},
            app.get()));
    }

    // The tracker goes before the camera and detector it reads.
    void TearDown() override {
        if (app) app->setEyeTracker(nullptr);
        ApplicationTest::TearDown();
    }

    TestFrameSource camera;
    ScriptedFaceDetector detector;
    NoCalibrationWindows windows;
    CalibrationManager calibration{env.loop, env.notifications, env.defaults, windows};
    RecordingGazeBuffer gazeBuffer;
};

// Without a camera the tracker fails once: the error is reported and shown as one tip, eye
// tracking is switched off, and later gaze points change nothing.
TEST_F(EyeTrackingTest, ATrackerWithoutACameraSwitchesEyeTrackingOff) {
    signInWithATracker();
    ShownTips shown(env.notifications);
    camera.failOpen(CameraError::Kind::noDevice);
    app->eyeTracker()->startTracking();
    ASSERT_TRUE(env.loop.runUntil([&] { return !env.defaults.boolValue("UseEyeTracking"); }));
    env.loop.runUntilIdle();

    ASSERT_FALSE(app->errors.recentErrors().empty());
    const VelkoError& error = app->errors.recentErrors().front();
    EXPECT_EQ(error.domain, ErrorDomain::camera);
    EXPECT_EQ(error.code, 6004);
    EXPECT_EQ(error.message, "Eye tracking encountered an error: No suitable video device found.");
    EXPECT_EQ(error.recoverySuggestion,
              "Eye tracking feature has been disabled. You can try re-enabling it in settings.");
    const auto failureTips = std::count_if(shown.tips.begin(), shown.tips.end(), [](const auto& t) {
        return t.text.starts_with("Eye tracking encountered an error: ");
    });
    EXPECT_EQ(failureTips, 1);
    EXPECT_TRUE(
        env.log.contains("AppDelegate: Eye Tracker failed: No suitable video device found."));
    EXPECT_TRUE(env.log.contains("AppDelegate: Stopping Eye Tracker."));

    const auto before = app->overlay.lastReportedGazePoint();
    app->handleGazePoint(Point{812.7, 403.2});
    EXPECT_EQ(app->overlay.lastReportedGazePoint(), before);
    EXPECT_TRUE(gazeBuffer.points().empty());
}

// Gaze points of the camera reach the pipeline's gaze buffer and the overlay; Quit stops the
// tracker and frees the camera.
TEST_F(EyeTrackingTest, GazePointsReachTheGazeBufferAndTheOverlayAndQuitStopsTheTracker) {
    signInWithATracker();
    env.defaults.set("DebugMode", true);
    detector.setFaces({DetectedFace{FaceLandmarks{{{0.3125, 0.5}},
                                                  {{0.3125, 0.5}},
                                                  {{0.25, 0.25}, {0.75, 0.75}},
                                                  {{0.25, 0.25}, {0.75, 0.75}}}}});
    app->eyeTracker()->startTracking();
    ASSERT_TRUE(env.loop.runUntil([&] { return camera.reads() > 0; }));
    camera.push(TestFrameSource::blankFrame());
    ASSERT_TRUE(env.loop.runUntil([&] { return !gazeBuffer.points().empty(); }));

    const auto screen = parts.panels->mainScreen();
    ASSERT_TRUE(screen);
    const Point expected{screen->origin.x + 0.125 * screen->size.width,
                         screen->origin.y + 0.5 * screen->size.height};
    EXPECT_EQ(gazeBuffer.points(), std::vector<Point>{expected});
    EXPECT_EQ(app->overlay.lastReportedGazePoint(), expected);
    app->handleGazePoint(Point{812.7, 403.2});
    app->handleGazePoint(std::nullopt);  // a lost gaze reaches the overlay alone
    EXPECT_EQ(gazeBuffer.points(), (std::vector<Point>{expected, {812.7, 403.2}}));
    EXPECT_TRUE(env.log.contains("AppDelegate: Added gaze point to ring buffer: (812, 403)"));

    ASSERT_TRUE(quit());
    EXPECT_TRUE(env.log.contains("AppDelegate: Stopping Eye Tracker."));
    EXPECT_TRUE(env.log.contains("EyeTracker: Stopped tracking. isTracking = false."));
    EXPECT_FALSE(camera.isOpen());
}

// The calibration action turns eye tracking on and confirms the first completion with one tip.
TEST_F(EyeTrackingTest, TheCalibrationActionConfirmsTheCompletionOnce) {
    signInWithATracker();
    env.defaults.set("UseEyeTracking", false);
    ShownTips shown(env.notifications);
    app->startEyeTrackingCalibration();
    EXPECT_TRUE(env.defaults.boolValue("UseEyeTracking"));
    ASSERT_TRUE(env.loop.runUntil([&] { return camera.reads() > 0; }));
    advance(1s + 800ms + 9 * 2s);  // no face: every point ends at its time limit
    ASSERT_TRUE(calibration.calibrationComplete().get());
    env.notifications.post(calibrationDidComplete);  // Continue
    env.loop.runUntilIdle();
    const auto confirmations = std::count_if(shown.tips.begin(), shown.tips.end(), [](const auto& t) {
        return t.text ==
               "Eye tracking calibration complete! Your gaze will now be tracked more accurately.";
    });
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(env.log.count("Eye tracking calibration completed"), 1u);
}

}  // namespace
}  // namespace velko

namespace velko {
namespace {

// A slide on the screen during a call, on the one road that captures the screen while listening:
// the ask panel's capture (nothing starts the periodic capture loop). The integrator reads the
// capture's text once; while that reading is fresh, the memory's next analysis cycle gathers the
// slide's insight into the summary's context, and a clicked action's prompt counts it.
TEST_F(ApplicationTest, ASlideOnScreenDuringACallReachesTheSummaryAndAClickedActionsPrompt) {
    test::FakeHttpServer openAI;
    auto& services =
        launchWithSummaryModel(openAI, "• The buyer wants the pricing proposal for ten seats");
    test::PrivateDesktop desktop;  // the keyring took the shared display away
    test::TextWindow slide(env.folder, "slide", "Pricing proposal for ten seats", 60, 760);
    ASSERT_TRUE(slide.rendered());
    ASSERT_TRUE(test::waitForWhite(parts.screenGrabber, 65, 765));

    services.listening.startContinuousListeningFlow();
    env.loop.runUntilIdle();
    services.memory.storeConversationSegment("Could you send me the pricing proposal today",
                                             std::string("Participant"),
                                             std::chrono::system_clock::now());
    auto* window = dynamic_cast<PanelWindow*>(app->overlay.overlayWindow());
    ASSERT_NE(window, nullptr);
    auto* root = window->window()->findChild<OverlayRootView*>();
    ASSERT_NE(root, nullptr);

    // Ask AI, a question about the screen, Return.
    env.notifications.post(overlay_notifications::showSpotlightSearch, {});
    ASSERT_TRUE(env.loop.runUntil([&] { return root->findChild<QLineEdit*>() != nullptr; }));
    auto* field = root->findChild<QLineEdit*>();
    field->setText("what is on the screen");
    emit field->returnPressed();
    ASSERT_TRUE(advanceUntil([&] {
        const auto screen = services.multiModal.latestScreenData();
        return screen && !screen->extractedText.value_or("").empty();
    }));
    EXPECT_EQ(services.multiModal.latestScreenData()->extractedText.value_or(""),
              "Pricing proposal for ten seats");

    // The memory's cycle: the summary's context holds the slide's insight.
    env.log.clear();
    ASSERT_TRUE(
        advanceUntil([&] { return env.log.contains("Received 3 actions from context store"); }));
    auto gathered = env.pool.run([&services] {
        return services.summaries().gatherEnhancedContext(
            services.memory.getTemporallyWeightedSegments());
    });
    ASSERT_TRUE(env.loop.runUntil([&] { return gathered.isReady(); }));
    const auto insights = gathered.result().multiModalInsights;
    ASSERT_EQ(insights.size(), 1u);
    EXPECT_EQ(insights[0].description, "Screen content relates to current discussion");
    EXPECT_EQ(insights[0].screenReference, "Pricing proposal for ten seats");

    // A click on the panel's first action: its prompt counts the slide's insight.
    const auto actions = root->state().smartPanel().fields().dynamicActions;
    ASSERT_FALSE(actions.empty());
    root->state().routeActionExecution(actions.front());
    const auto actionPrompt = [&]() -> std::optional<std::string> {
        for (const auto& request : openAI.requests()) {
            if (request.body.find("Multi-Modal Insights:") != std::string::npos) {
                return request.body;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(advanceUntil([&] { return actionPrompt().has_value(); }));
    EXPECT_NE(actionPrompt()->find("Multi-Modal Insights: 1 screen correlations"),
              std::string::npos);
    KeychainManager(*keychain).deleteAPIKey(APIKeyProvider::openAI);
}

}  // namespace
}  // namespace velko
