/*
 * Tests the vector-store startup against three kinds of server: a real shared one, a local HTTP
 * server that answers with an error code, and a port that refuses connections. It checks the log
 * lines the startup prints in each case. Each test sets the store URL in the settings and uses
 * start to build a store client and the startup over it. It then triggers one startup action and
 * lets the loop run, so requests and the shell script complete in real time while scheduled pauses
 * pass in virtual time. Only application-delegate and startup lines are compared, so their exact
 * text and order are what the tests pin down.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Json.h"

#include "app/VectorStoreStartup.h"
#include "model/SettingKeys.h"
#include "platform/net/Http.h"
#include "support/ChromaServer.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"
#include "vectorstore/ChromaDBManager.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::CannedResponse;

// A port where nothing listens: bound, never accepting, closed again.
std::string refusedUrl() {
    // The server is destroyed when the function returns, after its URL has been copied, so any
    // later request to that port finds nothing accepting.
    test::FakeHttpServer server;
    return server.baseUrl() + "/closed";
}

// The startup over a vector-store client at `url`, with a home folder of the test's own.
class VectorStoreStartupTest : public ::testing::Test {
protected:
    // Called once per test, or once per case in a loop; each call replaces the store and the
    // startup, so the previous pair must be torn down first.
    void start(const std::string& url) {
        env.defaults.set(settings::chromaDBUrl, url);
        store = std::make_unique<ChromaDBManager>(
            ChromaDBManager::Environment{env.loop, env.pool, HttpClient::shared(), env.defaults,
                                         env.notifications, env.currentUser, sessions});
        // The startup is handed the store built just above, which is why TearDown releases the
        // startup before the store.
        startup = std::make_unique<VectorStoreStartup>(
            VectorStoreStartup::Dependencies{env.loop, env.pool, *store, processes, home()});
    }

    // Releases in the reverse order of creation in start; resetting pointers that are already null
    // does nothing, so calling this again is harmless.
    void TearDown() override {
        startup.reset();
        store.reset();
    }

    std::filesystem::path home() const { return env.folder.path() / "home"; }
    // The path comes from the class under test, so the tests always write and expect the same
    // location it searches.
    std::filesystem::path script() const { return VectorStoreStartup::scriptPath(home()); }

    void writeScript(const std::string& body) {
        std::filesystem::create_directories(script().parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the whole
        // script is on disk before the startup is triggered.
        std::ofstream(script()) << body;
    }

    // The lines the application prints about the store, in order.
    std::vector<std::string> delegateLines() const {
        std::vector<std::string> found;
        // Other log lines, such as the store client's own, are dropped, so the expectations do not
        // depend on them.
        for (const auto& line : env.log.lines()) {
            if (line.find("[APP DELEGATE]") != std::string::npos ||
                line.find("[STARTUP]") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Lets the background steps run: real time for their requests and the script, virtual time
    // for their pauses.
    void settle(Duration virtualTime) {
        // The predicate is never true, so this just runs the loop for 1500 ms of real time,
        // letting in-flight requests and the script finish.
        env.loop.runUntil([] { return false; }, 1500ms);
        // Virtual time fires the delayed re-tests without waiting; the second run then lets the
        // work those timers began complete.
        env.loop.advance(virtualTime);
        env.loop.runUntil([] { return false; }, 1500ms);
    }

    test::TestEnvironment env;
    BasicConversationSessionSource sessions{env.loop.clock()};
    SpawnProcessRunner processes;
    std::unique_ptr<ChromaDBManager> store;
    std::unique_ptr<VectorStoreStartup> startup;
};

TEST_F(VectorStoreStartupTest, ARunningServerIsLeftAloneAndTheScriptNeverLookedFor) {
    // The shared server is already up, so the first health check succeeds and no other startup
    // line is printed.
    start(test::ChromaServer::sharedUrl());
    startup->autoStartChromaDB();
    settle(10s);
    EXPECT_EQ(delegateLines(),
              std::vector<std::string>{"✅ [APP DELEGATE] ChromaDB already running"});
}

TEST_F(VectorStoreStartupTest, NoServerAndNoScriptSaysWhereTheScriptWasLookedFor) {
    start(refusedUrl());
    startup->autoStartChromaDB();
    settle(10s);
    EXPECT_EQ(delegateLines(), (std::vector<std::string>{
                                   "🔍 [APP DELEGATE] ChromaDB not running, attempting to start...",
                                   "🔍 [APP DELEGATE] Using script path: " + script().string(),
                                   "❌ [APP DELEGATE] Script not found at: " + script().string()}));
}

// A server that answers, but not 200, gets the script without the "not running" line; a script
// that fails is reported with its code and the store is tested again 5 s later.
TEST_F(VectorStoreStartupTest, AServerAnsweringBadlyRunsTheScriptAndReportsTheRetest) {
    test::FakeHttpServer unhealthy;
    unhealthy.on("GET", "/api/v2/heartbeat",
                 [](const test::RecordedRequest&) { return CannedResponse::json("{}", 503); });
    // The script writes its working directory to stderr and exits with 3; the expected output
    // shows that stderr is captured and that the script runs from its own folder.
    writeScript("echo \"no luck in $(pwd)\" >&2\nexit 3\n");
    start(unhealthy.baseUrl());
    startup->autoStartChromaDB();
    // No time limit is given, so the test simply waits until the three script lines have been
    // logged.
    env.loop.runUntil([&] { return delegateLines().size() >= 3; });
    EXPECT_EQ(
        delegateLines(),
        (std::vector<std::string>{
            "🔍 [APP DELEGATE] Using script path: " + script().string(),
            "🔍 [APP DELEGATE] Script output: no luck in " + script().parent_path().string() + "\n",
            "🚀 [APP DELEGATE] ChromaDB start command executed with exit code: 3"}));
    // 4.9 s of virtual time plus 0.5 s of real loop time still falls short of the 5 s virtual
    // delay, so no re-test line may appear yet.
    env.loop.advance(4900ms);
    env.loop.runUntil([] { return false; }, 500ms);
    EXPECT_EQ(delegateLines().size(), 3u) << "the re-test waits 5 s";
    // The further 100 ms reaches exactly 5 s, and the re-test against the 503 server reports the
    // failure.
    settle(100ms);
    EXPECT_EQ(delegateLines().back(),
              "⚠️ [APP DELEGATE] ChromaDB auto-start may have failed - not responding");
}

// The user's script starts a real server in the background and exits at once: its output is
// shown although the server still holds the pipe, and the re-test finds the server.
TEST_F(VectorStoreStartupTest, AScriptThatStartsTheServerInTheBackgroundMakesItAnswer) {
    test::ChromaServer server;
    const std::string url = server.url();
    // Takes the text after the last colon, so a URL ending ":8123" yields "8123".
    const std::string port = url.substr(url.rfind(':') + 1);
    // Frees the port so that the server launched by the script can bind it.
    server.kill();
    const auto data = env.folder.path() / "chroma";
    const auto pidFile = env.folder.path() / "chroma.pid";
    // Starts the server in the background with stdin from /dev/null, records its pid, prints
    // "started" and exits 0 while the server keeps running.
    writeScript("\"" VELKO_SOURCE_DIR "/node_modules/.bin/chroma\" run --path '" + data.string() +
                "' --port " + port + " </dev/null &\necho $! > '" + pidFile.string() +
                "'\necho started\n");
    start(url);
    startup->autoStartChromaDB();
    // A real-time budget of 20 s for the script to run and its four lines to be logged.
    ASSERT_TRUE(env.loop.runUntil([&] { return delegateLines().size() >= 4; }, 20s));
    EXPECT_EQ(delegateLines()[0], "🔍 [APP DELEGATE] ChromaDB not running, attempting to start...");
    EXPECT_EQ(delegateLines()[2], "🔍 [APP DELEGATE] Script output: started\n");
    EXPECT_EQ(delegateLines()[3],
              "🚀 [APP DELEGATE] ChromaDB start command executed with exit code: 0");
    // The server comes up in real time; the re-test follows 5 s of virtual time later.
    ASSERT_TRUE(env.loop.runUntil(
        [&] { return test::ChromaServer::requestStatus(url, "GET", "/api/v2/heartbeat") == 200; },
        30s));
    settle(5s);
    EXPECT_EQ(delegateLines().back(), "✅ [APP DELEGATE] ChromaDB auto-start successful!");

    pid_t pid = 0;
    // pid stays 0 if the file is missing or unreadable, and then nothing is killed.
    std::ifstream(pidFile) >> pid;
    if (pid > 0) ::kill(pid, SIGKILL);
}

TEST_F(VectorStoreStartupTest, TheCleanupSweepsTwiceTwoSecondsApart) {
    start(test::ChromaServer::sharedUrl());
    startup->runStartupChromaDBCleanup();
    // One second of real time is enough for the first sweep but not for the second, which waits 2
    // s of virtual time.
    env.loop.runUntil([] { return false; }, 1000ms);
    EXPECT_EQ(delegateLines(),
              std::vector<std::string>{"🧹 [STARTUP] Running aggressive ChromaDB cleanup..."});
    settle(2s);
    EXPECT_EQ(delegateLines().back(), "✅ [STARTUP] Aggressive ChromaDB cleanup completed");
}

TEST_F(VectorStoreStartupTest, TheConnectionCheckReportsFromTheMainLoop) {
    struct Case {
        std::string url;
        std::vector<std::string> lines;
    };
    test::FakeHttpServer unhealthy;
    unhealthy.on("GET", "/api/v2/heartbeat",
                 [](const test::RecordedRequest&) { return CannedResponse::json("{}", 500); });
    const std::vector<Case> cases{
        {test::ChromaServer::sharedUrl(),
         {"✅ [APP DELEGATE] ChromaDB connection successful",
          "🎯 [CHROMADB] Database ready for conversation storage"}},
        {unhealthy.baseUrl(), {"❌ [APP DELEGATE] ChromaDB connection failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        start(c.url);
        // Cleared after start, so only the lines printed by this check are compared.
        env.log.clear();
        startup->checkChromaDBConnection();
        // No virtual time is needed: the report depends only on the request finishing and its
        // result being posted to the loop.
        settle(0s);
        std::vector<std::string> found;
        for (const auto& line : env.log.lines()) {
            if (line.find("[APP DELEGATE]") != std::string::npos ||
                line.find("[CHROMADB]") != std::string::npos) {
                found.push_back(line);
            }
        }
        EXPECT_EQ(found, c.lines);
        // Releases this case's startup and store before the next iteration's start builds new
        // ones.
        TearDown();
    }
}

}  // namespace
}  // namespace velko
