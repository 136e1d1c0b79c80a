#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ApplicationFixture.h"
#include "support/ChromaServer.h"
#include "support/VelkoProcess.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// The lines of the launch, in the order they were printed.
std::vector<std::string> launchLines(const std::vector<std::string>& lines) {
    static const std::vector<std::string> steps{
        "Velko starting...",
        "User not authenticated. Showing authentication window.",
        "User authenticated successfully. Continuing app launch...",
        "User already authenticated. Proceeding with normal startup.",
        "Attempting to auto-start ChromaDB...",
        "Anthropic API Key configured:",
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
        "Anthropic API Key configured:",
    };
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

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
    EXPECT_TRUE(env.log.contains("🔑 Anthropic API Key configured: false"));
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
