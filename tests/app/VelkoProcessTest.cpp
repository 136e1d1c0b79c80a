#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/secrets/SecretServiceKeychain.h"
#include "support/PrivateKeyring.h"
#include "support/RealTimeLimit.h"
#include "support/StalledServer.h"
#include "support/TemporaryFolder.h"
#include "support/TestServices.h"
#include "support/VelkoProcess.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::VelkoProcess;

using test::servicesUp;

// A runtime folder of the test's own, where a velko that starts leaves its socket.
class RuntimeFolder {
public:
    bool holdsSocket() const { return std::filesystem::exists(folder_.path() / "velko.socket"); }
    std::string variable() const { return "XDG_RUNTIME_DIR=" + folder_.path().string(); }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    test::TemporaryFolder folder_;
};

// The test's environment with a runtime folder of its own and the Qt platform of the case.
std::vector<std::string> environmentWith(const RuntimeFolder& runtime,
                                         std::vector<std::string> changes = {}) {
    changes.push_back(runtime.variable());
    if (std::find_if(changes.begin(), changes.end(), [](const std::string& c) {
            return c.starts_with("QT_QPA_PLATFORM");
        }) == changes.end()) {
        changes.push_back("QT_QPA_PLATFORM=offscreen");
    }
    return VelkoProcess::inheritedEnvironment(changes);
}

TEST(VelkoProcess, StartsAndExitsCleanlyOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        RuntimeFolder runtime;
        VelkoProcess velko(VELKO_EXECUTABLE, environmentWith(runtime), {});
        ASSERT_TRUE(velko.waitForLine("Velko started"));
        EXPECT_TRUE(runtime.holdsSocket());
        velko.signal(signal);
        EXPECT_EQ(velko.waitForExit(), 0);
        EXPECT_TRUE(velko.waitForLine("Velko stopped"));
        EXPECT_FALSE(runtime.holdsSocket());
    }
}

// The launch's update check meets a web site that has stopped answering: a signal still ends
// velko within a few seconds, the check cancelled. A second signal while it winds down ends it
// at once, its socket removed all the same.
TEST(VelkoProcess, AStalledServerHoldsTheExitNotAndASecondSignalEndsItAtOnce) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two signals" : "one signal");
        test::StalledServer site;
        RuntimeFolder runtime;
        VelkoProcess velko(VELKO_EXECUTABLE,
                           environmentWith(runtime, {"VELKO_WEB_ORIGIN=" + site.server.baseUrl()}),
                           {});
        ASSERT_TRUE(velko.waitForLine("Velko started"));
        ASSERT_TRUE(site.server.waitForRequests(1, 10s));
        velko.signal(SIGTERM);
        if (twice) {
            ASSERT_TRUE(velko.waitForLine("Velko terminating..."));
            velko.signal(SIGINT);
            EXPECT_EQ(velko.waitForExit(1s), 128 + SIGINT);
        } else {
            EXPECT_EQ(velko.waitForExit(5s), 0);
            EXPECT_TRUE(velko.waitForLine("Velko stopped"));
        }
        EXPECT_FALSE(runtime.holdsSocket());
    }
}

// What the command line answers before anything starts: no socket, no window, no hand-off.
// A second velko started from the desktop's menu, without a link, brings the running one forward
// (its sign-in window here, nobody being signed in) and ends.
TEST(VelkoProcess, ASecondLaunchWithoutALinkBringsTheRunningOneForward) {
    RuntimeFolder runtime;
    VelkoProcess first(VELKO_EXECUTABLE, environmentWith(runtime), {});
    ASSERT_TRUE(first.waitForLine("Velko started"));
    VelkoProcess second(VELKO_EXECUTABLE, environmentWith(runtime), {});
    EXPECT_TRUE(second.waitForLine("handed 0 argument(s) over to it"));
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(first.waitForLine("Another launch asked for Velko: bringing it forward"));
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
}

TEST(VelkoProcess, TheCommandLineAnswersHelpVersionAndMistakes) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    };
    const std::vector<Case> cases{
        {{"--help"}, 0, "Usage: velko [tavrin://auth?...]"},
        {{"-h"}, 0, "--version  show the version and exit"},
        {{"--version"}, 0, "Velko 0.1.0"},
        {{"tavrin://auth?x=1", "--help"}, 0, "Usage: velko"},
        {{"--platform"}, 2, "velko: unknown option '--platform'"},
        {{"-x", "tavrin://auth"}, 2, "Try 'velko --help' for more information."},
        {{"https://example.com/"}, 2, "velko: 'https://example.com/' is not a tavrin:// link"},
        {{"notes.txt"}, 2, "velko: 'notes.txt' is not a tavrin:// link"},
        {{"TAVRIN://auth"}, 2, "velko: 'TAVRIN://auth' is not a tavrin:// link"},
    };
    // The link launcher passes what it does not hand over itself to velko, which answers alike.
    for (const char* executable : {VELKO_EXECUTABLE, VELKO_OPEN_EXECUTABLE}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(executable) + " " + c.arguments.front());
            RuntimeFolder runtime;
            VelkoProcess velko(executable, environmentWith(runtime), c.arguments);
            EXPECT_EQ(velko.waitForExit(), c.status);
            const std::string output = velko.readAll();
            EXPECT_NE(output.find(c.says), std::string::npos) << output;
            EXPECT_EQ(output.find("Velko started"), std::string::npos);
            EXPECT_FALSE(runtime.holdsSocket());
        }
    }
}

// Without a display, or with one that cannot be reached, Velko says so and leaves no socket
// behind for the next launch to stumble over.
TEST(VelkoProcess, WithoutADisplayItSaysSoAndLeavesNoSocket) {
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        std::string says;
    };
    const std::vector<Case> cases{
        {"none named", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, "there is no display"},
        {"X11 asked for, none named",
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"},
         "there is no display"},
        {"one that is not there",
         {"DISPLAY=:4711", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"},
         "velko: cannot start:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeFolder runtime;
        VelkoProcess velko(VELKO_EXECUTABLE, environmentWith(runtime, c.environment), {});
        EXPECT_EQ(velko.waitForExit(), 1);
        const std::string output = velko.readAll();
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_FALSE(runtime.holdsSocket());
    }
}

// The launch places the key given in OPENAI_API_KEY in the key store when it holds none. A
// keyring of the test's own: the item's name is the application's, which other tests use too.
TEST(VelkoProcess, TheLaunchStoresTheOpenAIKeyFromTheEnvironment) {
    if (!servicesUp())
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring: run through scripts/test";
    test::PrivateKeyring keyring;
    SecretServiceKeychain keychain;
    for (int attempt = 0; attempt < 100 && !keychain.isAvailable(); ++attempt) {
        Clock::system().sleepFor(20ms);
    }
    const std::string key = "sk-" + std::string(40, 'q');

    RuntimeFolder runtime;
    VelkoProcess velko(VELKO_EXECUTABLE, environmentWith(runtime, {"OPENAI_API_KEY=" + key}), {});
    ASSERT_TRUE(velko.waitForLine("OpenAI API key stored securely in keychain on first launch"));
    EXPECT_EQ(keychain.password("com.tavrin.openai.key", ""), key);
    velko.signal(SIGTERM);
    EXPECT_EQ(velko.waitForExit(), 0);
    for (const auto& line : velko.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

// A running Velko of the test's own that takes hand-off connections and never answers them.
class SilentInstance {
public:
    explicit SilentInstance(const std::filesystem::path& socketPath)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 4) == 0;
    }
    ~SilentInstance() {
        if (client_ >= 0) ::close(client_);
        ::close(fd_);
    }
    SilentInstance(const SilentInstance&) = delete;
    SilentInstance& operator=(const SilentInstance&) = delete;

    bool bound() const { return bound_; }
    // Whether a launch connected within `limit`.
    // The caller is a velko or its launcher: an instrumented build starts it slower.
    bool accept(std::chrono::milliseconds limit) {
        pollfd entry{fd_, POLLIN, 0};
        const auto wait = test::realTimeLimit(limit);
        if (::poll(&entry, 1, static_cast<int>(wait.count())) != 1) return false;
        client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }

private:
    int fd_;
    int client_ = -1;
    bool bound_ = false;
};

std::string commandLineOf(pid_t pid) {
    std::stringstream text;
    text << std::ifstream("/proc/" + std::to_string(pid) + "/cmdline").rdbuf();
    return text.str();
}

// The browser's velko carries a session token in its link: by the time it reaches the running
// Velko, nobody can read the link from its command line any more.
TEST(VelkoProcess, AHandOffNeverShowsItsLinkOnTheCommandLine) {
    RuntimeFolder runtime;
    SilentInstance running(runtime.path() / "velko.socket");
    ASSERT_TRUE(running.bound());
    const std::string token = "tok-" + std::string(32, 'z');
    VelkoProcess handOff(VELKO_EXECUTABLE, environmentWith(runtime),
                         {"tavrin://auth?session=s&token=" + token + "&user_id=u"});
    ASSERT_TRUE(running.accept(10s));
    const std::string commandLine = commandLineOf(handOff.pid());
    EXPECT_NE(commandLine.find("velko"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find(token), std::string::npos);
    EXPECT_EQ(commandLine.find("tavrin"), std::string::npos);
    EXPECT_EQ(handOff.waitForExit(), 1);
}

// A link longer than a hand-off takes is refused: the second velko says the link is too long,
// the running one notes the refusal and is otherwise left as it was.
TEST(VelkoProcess, ALinkTooLongToHandOverIsRefusedAsTooLong) {
    RuntimeFolder runtime;
    VelkoProcess first(VELKO_EXECUTABLE, environmentWith(runtime), {});
    ASSERT_TRUE(first.waitForLine("Velko started"));
    VelkoProcess second(VELKO_EXECUTABLE, environmentWith(runtime),
                        {"tavrin://auth?session=s&token=" + std::string(70 * 1024, 'x')});
    EXPECT_EQ(second.waitForExit(), 1);
    const std::string output = second.readAll();
    EXPECT_NE(output.find("The link is too long"), std::string::npos) << output.substr(0, 400);
    EXPECT_EQ(output.find("did not take the request"), std::string::npos);
    EXPECT_TRUE(first.waitForLine("Another launch handed over nothing usable (too long"));
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
    for (const auto& line : first.lines()) {
        EXPECT_EQ(line.find("bringing it forward"), std::string::npos) << line;
    }
}

// The desktop runs velko-open for a "tavrin://" link. With Velko running, it hands the link over
// itself, as a second velko would; the link reaches the sign-in (refused here: nobody started
// one).
TEST(LinkLauncher, HandsItsLinkToTheRunningVelko) {
    RuntimeFolder runtime;
    VelkoProcess velko(VELKO_EXECUTABLE, environmentWith(runtime), {});
    ASSERT_TRUE(velko.waitForLine("Velko started"));
    VelkoProcess launcher(VELKO_OPEN_EXECUTABLE, environmentWith(runtime),
                          {"tavrin://auth?session=s&token=tok-1&user_id=u&email=a%40b.c"});
    EXPECT_EQ(launcher.waitForExit(), 0);
    EXPECT_NE(launcher.readAll().find("Velko is already running: handed 1 argument(s) over"),
              std::string::npos);
    EXPECT_TRUE(velko.waitForLine("Received 1 argument(s) from another launch"));
    EXPECT_TRUE(velko.waitForLine("Sign-in callback refused: Invalid session"));
    velko.signal(SIGTERM);
    EXPECT_EQ(velko.waitForExit(), 0);
}

// With no Velko running, the launcher becomes Velko (the same process) and passes the link on
// standard input: the link is acted on, and the command line never holds it.
TEST(LinkLauncher, WithoutARunningVelkoStartsItWithTheLinkOffTheCommandLine) {
    RuntimeFolder runtime;
    const std::string token = "tok-" + std::string(32, 'w');
    VelkoProcess velko(VELKO_OPEN_EXECUTABLE, environmentWith(runtime),
                       {"tavrin://auth?session=s&token=" + token + "&user_id=u&email=a%40b.c"});
    ASSERT_TRUE(velko.waitForLine("Sign-in callback refused: Invalid session"));
    ASSERT_TRUE(velko.waitForLine("Velko started"));
    const std::string commandLine = commandLineOf(velko.pid());
    EXPECT_NE(commandLine.find("velko"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find(token), std::string::npos) << commandLine;
    EXPECT_TRUE(runtime.holdsSocket());
    velko.signal(SIGTERM);
    EXPECT_EQ(velko.waitForExit(), 0);
}

// A link too long to hand over is refused before anything starts.
TEST(LinkLauncher, RefusesALinkTooLongBeforeStartingVelko) {
    RuntimeFolder runtime;
    VelkoProcess launcher(VELKO_OPEN_EXECUTABLE, environmentWith(runtime),
                          {"tavrin://auth?session=s&token=" + std::string(70 * 1024, 'x')});
    EXPECT_EQ(launcher.waitForExit(), 1);
    const std::string output = launcher.readAll();
    EXPECT_NE(output.find("The link is too long"), std::string::npos) << output.substr(0, 400);
    EXPECT_EQ(output.find("Velko started"), std::string::npos);
    EXPECT_FALSE(runtime.holdsSocket());
}

// While the launcher talks to the running Velko, its command line holds no link.
TEST(LinkLauncher, ItsCommandLineHoldsNoLinkDuringTheHandOff) {
    RuntimeFolder runtime;
    SilentInstance running(runtime.path() / "velko.socket");
    ASSERT_TRUE(running.bound());
    const std::string token = "tok-" + std::string(32, 'v');
    VelkoProcess launcher(VELKO_OPEN_EXECUTABLE, environmentWith(runtime),
                          {"tavrin://auth?session=s&token=" + token + "&user_id=u"});
    ASSERT_TRUE(running.accept(10s));
    const std::string commandLine = commandLineOf(launcher.pid());
    EXPECT_NE(commandLine.find("velko-open"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("tavrin"), std::string::npos);
    EXPECT_EQ(launcher.waitForExit(), 1);
    EXPECT_NE(launcher.readAll().find("did not take the request"), std::string::npos);
}

}  // namespace
}  // namespace velko
