#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/MemoryKeychain.h"
#include "platform/VirtualClock.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "support/LogCapture.h"
#include "support/PrivateKeyring.h"
#include "support/TestServices.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::servicesUp;

struct Backend {
    const char* name;
    std::function<std::unique_ptr<Keychain>()> make;
    bool needsServices;
};

// The same behaviour from every backend. The Secret Service runs only where scripts/test has
// started a session bus with an unlocked keyring; its items live under a service name of this
// process and are removed afterwards.
class KeychainContract : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam().needsServices && !servicesUp()) {
            GTEST_SKIP() << "needs a session keyring: run through scripts/test";
        }
        keychain_ = GetParam().make();
    }

    void TearDown() override {
        if (!keychain_) return;
        for (const auto& service : {service_, otherService_}) {
            for (const auto& account : {"alice", "bob", ""}) keychain_->remove(service, account);
        }
    }

    std::unique_ptr<Keychain> keychain_;
    const std::string service_ = "com.velko.test." + std::to_string(::getpid());
    const std::string otherService_ = service_ + ".other";
};

// Named by the index and this description, which CTest turns into ".../Memory".
void PrintTo(const Backend& backend, std::ostream* out) {
    *out << backend.name;
}

INSTANTIATE_TEST_SUITE_P(
    Backends, KeychainContract,
    testing::Values(Backend{"Memory", [] { return std::make_unique<MemoryKeychain>(); }, false},
                    Backend{"SecretService",
                            [] { return std::make_unique<SecretServiceKeychain>(); }, true}));

TEST_P(KeychainContract, StoresReadsReplacesAndDeletesAnItem) {
    auto& keychain = *keychain_;
    const auto& service = service_;
    test::LogCapture log;

    EXPECT_TRUE(keychain.isAvailable());
    EXPECT_EQ(keychain.password(service, "alice"), std::nullopt);
    keychain.setPassword(service, "alice", "sk-first-secret");
    EXPECT_EQ(keychain.password(service, "alice"), "sk-first-secret");
    keychain.setPassword(service, "alice", "sk-second-secret");
    EXPECT_EQ(keychain.password(service, "alice"), "sk-second-secret");
    keychain.remove(service, "alice");
    EXPECT_EQ(keychain.password(service, "alice"), std::nullopt);
    EXPECT_NO_THROW(keychain.remove(service, "alice"));

    EXPECT_FALSE(log.contains("first-secret") || log.contains("second-secret"));
}

TEST_P(KeychainContract, ItemsAreKeyedByServiceAndAccount) {
    auto& keychain = *keychain_;
    const std::vector<std::pair<std::string, std::string>> items = {
        {service_, "alice"}, {service_, "bob"}, {service_, ""}, {otherService_, "alice"}};
    for (const auto& [service, account] : items)
        keychain.setPassword(service, account, service + "/" + account);

    keychain.remove(service_, "alice");
    EXPECT_EQ(keychain.password(service_, "alice"), std::nullopt);
    for (size_t i = 1; i < items.size(); ++i) {
        const auto& [service, account] = items[i];
        EXPECT_EQ(keychain.password(service, account), service + "/" + account)
            << service << " " << account;
    }
}

TEST_P(KeychainContract, SecretsComeBackByteForByte) {
    const std::vector<std::string> secrets = {
        "",
        "Grüße 🔑 日本",
        std::string("nul\0inside", 10),
        "\xff\xfe not UTF-8",
        std::string(4096, 'k'),
    };
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret.size());
        keychain_->setPassword(service_, "bob", secret);
        EXPECT_EQ(keychain_->password(service_, "bob"), secret);
    }
}

TEST(MemoryKeychain, InjectedFailuresAreThrownUntilCleared) {
    MemoryKeychain keychain;
    keychain.setPassword("service", "account", "kept");
    keychain.failWith(
        KeychainAccessError(KeychainAccessError::Code::locked, "The keyring is locked"));

    EXPECT_FALSE(keychain.isAvailable());
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { keychain.setPassword("service", "account", "new"); },
             [&] { keychain.password("service", "account"); },
             [&] { keychain.remove("service", "account"); },
         }) {
        try {
            call();
            ADD_FAILURE() << "no error thrown";
        } catch (const KeychainAccessError& error) {
            EXPECT_EQ(error.code(), KeychainAccessError::Code::locked);
            EXPECT_STREQ(error.what(), "The keyring is locked");
        }
    }

    keychain.failWith(std::nullopt);
    EXPECT_TRUE(keychain.isAvailable());
    EXPECT_EQ(keychain.password("service", "account"), "kept");
}

// ---- Without a keyring ----------------------------------------------------------------------
// These run in a freshly started copy of the test binary (gtest's "threadsafe" exit tests
// re-execute it), because the bus connection and the libsecret service are process-wide and
// cached once made: a forked child of a process that already talked to a keyring would inherit
// them. The child reports through its exit code; an alarm turns a hang into a failure.

std::filesystem::path temporaryFolder(const char* pattern) {
    std::string path = (std::filesystem::temp_directory_path() / pattern).string();
    if (!::mkdtemp(path.data())) std::_Exit(10);
    return path;
}

enum Outcome {
    asExpected = 0,
    noError = 1,
    wrongCode = 2,
    tooSlow = 3,
    claimedAvailable = 4,
    startedProcess = 5,
    notSaidOnce = 6,
    notBack = 7,
};

constexpr auto stalledLine = "key store calls fail at once until it answers";
constexpr auto backLine = "The keyring answers again";

// Runs `call` on a thread of its own and answers how it ended: failing as unavailable is as
// expected. `meanwhile` runs every few milliseconds until it has. One still running after
// `within` of real time is too slow, and is left behind (the process exits soon after).
Outcome endingOf(std::function<void()> call, std::chrono::milliseconds within,
                 const std::function<void()>& meanwhile) {
    auto ending = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> ended = ending->get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread([call = std::move(call), ending, start] {
        try {
            call();
            ending->set_value(noError);
        } catch (const KeychainAccessError& error) {
            const auto spent = std::chrono::steady_clock::now() - start;
            std::cerr << error.what() << " after " << toSeconds(spent) << " s\n";
            ending->set_value(error.code() == KeychainAccessError::Code::unavailable ? asExpected
                                                                                     : wrongCode);
        }
    }).detach();
    while (ended.wait_for(10ms) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() - start > within) return tooSlow;
        if (meanwhile) meanwhile();
    }
    return ended.get();
}

// Every call, one after another: each must fail as unavailable within `within`. While the first
// runs, `meanwhile` runs again and again: a test that moves a virtual clock lets it wait out its
// time limit there, and the calls after it fail with the clock standing still.
Outcome expectEveryCallUnavailable(SecretServiceKeychain& keychain,
                                   std::chrono::milliseconds within,
                                   const std::function<void()>& meanwhile = {}) {
    const std::vector<std::function<void()>> calls{
        [&] { keychain.password("com.velko.test", "nobody"); },
        [&] { keychain.setPassword("com.velko.test", "nobody", "secret"); },
        [&] { keychain.remove("com.velko.test", "nobody"); },
    };
    for (size_t index = 0; index < calls.size(); ++index) {
        ::alarm(20);
        const Outcome outcome = endingOf(calls[index], within, index == 0 ? meanwhile : nullptr);
        if (outcome != asExpected) return outcome;
    }
    return keychain.isAvailable() ? claimedAvailable : asExpected;
}

// A key store whose time limit passes on `clock` alone, and a keyring that cannot answer (stopped,
// or a bus that never speaks): the first call waits out that limit, moved there by the test, and
// every call after it fails with no time passing at all, however busy the machine. The real-time
// limit only tells apart a call that would wait again, which never returns while the clock stands
// still.
Outcome expectGivenUpOnce(SecretServiceKeychain& keychain, VirtualClock& clock,
                          Duration timeLimit) {
    const auto net = std::chrono::seconds(10);
    auto outcome = expectEveryCallUnavailable(keychain, net, [&] { clock.advance(timeLimit); });
    if (outcome == asExpected) outcome = expectEveryCallUnavailable(keychain, net);
    return outcome;
}

// Processes this one started, directly or not: as a subreaper it inherits the daemons that
// detach themselves, such as an autolaunched bus.
bool startedAnyProcess() {
    int status = 0;
    const pid_t child = ::waitpid(-1, &status, WNOHANG);
    return !(child < 0 && errno == ECHILD);
}

[[noreturn]] void withBusAddress(const char* address, const char* display) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // With a display and no bus, D-Bus libraries autolaunch a bus of their own.
    display ? ::setenv("DISPLAY", display, 1) : ::unsetenv("DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent/velko-runtime", 1);
    address ? ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1)
            : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    SecretServiceKeychain keychain;
    const Outcome outcome = expectEveryCallUnavailable(keychain, 1s);
    std::_Exit(outcome == asExpected && startedAnyProcess() ? startedProcess : outcome);
}

// A bus socket that accepts connections and never says a word.
[[noreturn]] void withSilentBus(Duration timeLimit) {
    const auto folder = temporaryFolder("velko-bus-XXXXXX");
    const std::string socketPath = folder / "bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        std::_Exit(11);
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    VirtualClock clock;
    SecretServiceKeychain keychain(timeLimit, clock);
    test::LogCapture log;
    // The first call waited out its limit and never returned: the keyring has stalled, and every
    // call behind it fails at once instead of waiting again, with one line in the log.
    auto outcome = expectGivenUpOnce(keychain, clock, timeLimit);
    if (outcome == asExpected && log.count(stalledLine) != 1) {
        outcome = notSaidOnce;
    }
    std::filesystem::remove_all(folder);
    std::_Exit(outcome);
}

Outcome callsOnALockedKeyring() {
    test::PrivateKeyring keyring;
    SecretServiceKeychain keychain;
    keychain.setPassword("com.velko.test", "locked", "hidden");
    keyring.lock();

    Outcome outcome = keychain.isAvailable() ? claimedAvailable : asExpected;
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { keychain.password("com.velko.test", "locked"); },
             [&] { keychain.password("com.velko.test", "never stored"); },
             [&] { keychain.remove("com.velko.test", "locked"); },
             [&] { keychain.setPassword("com.velko.test", "locked", "new"); },
         }) {
        try {
            call();
            outcome = noError;
        } catch (const KeychainAccessError& error) {
            if (error.code() != KeychainAccessError::Code::locked) outcome = wrongCode;
            std::cerr << error.what() << "\n";
        }
    }
    return outcome;
}

// A keyring whose daemon has stopped (SIGSTOP) keeps its bus name and never answers: the first
// call waits out its limit, the rest fail at once, and once the daemon goes on the question the
// stall asked meanwhile is answered and calls work again. Each change is said once.
Outcome callsOnAFrozenKeyring() {
    test::PrivateKeyring keyring;
    // The limit passes only when the test moves the clock, while the keyring is stopped: the calls
    // that reach it running get their answers however slowly a busy machine gives them.
    VirtualClock clock;
    const Duration timeLimit = 300ms;
    SecretServiceKeychain keychain(timeLimit, clock);
    keychain.setPassword("com.velko.test", "frozen", "kept");
    test::LogCapture log;
    keyring.freeze();
    auto outcome = expectGivenUpOnce(keychain, clock, timeLimit);
    if (outcome == asExpected && log.count(stalledLine) != 1) outcome = notSaidOnce;
    keyring.thaw();
    if (Clock::system().waitFor(10s, [&] { return log.contains(backLine); }) != WaitResult::ready) {
        return notBack;
    }
    if (keychain.password("com.velko.test", "frozen") != "kept") return wrongCode;
    if (log.count(stalledLine) != 1 || log.count(backLine) != 1) return notSaidOnce;
    return outcome;
}

[[noreturn]] void withFrozenKeyring() {
    ::alarm(30);
    std::_Exit(callsOnAFrozenKeyring());
}

[[noreturn]] void withLockedKeyring() {
    ::alarm(20);
    std::_Exit(callsOnALockedKeyring());  // once the keyring has gone with its bus
}

// Without a bus every call fails at once, and no bus (nor a keyring on it) is started: with a
// display, one used to be autolaunched, and it outlived the process.
TEST(SecretServiceKeychain, NoSessionBusFailsEveryCallAtOnceAndStartsNoBus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* display = std::getenv("DISPLAY");
    for (const char* address : {"unix:path=/nonexistent/velko-bus", "disabled:", ""}) {
        SCOPED_TRACE(address);
        EXPECT_EXIT(withBusAddress(*address ? address : nullptr, nullptr),
                    testing::ExitedWithCode(asExpected), "The keyring is not available");
    }
    if (!display || !*display) GTEST_SKIP() << "needs a display: run through scripts/test";
    EXPECT_EXIT(withBusAddress(nullptr, display), testing::ExitedWithCode(asExpected),
                "there is no D-Bus session bus");
}

// A locked keyring hides its items; a miss must not pass for an absent key.
TEST(SecretServiceKeychain, ALockedKeyringFailsEveryCallAsLocked) {
    if (!servicesUp())
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring: run through scripts/test";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(withLockedKeyring(), testing::ExitedWithCode(asExpected), "The keyring is locked");
}

TEST(SecretServiceKeychain, AStoppedKeyringIsGivenUpOnceAndUsedAgainWhenItGoesOn) {
    if (!servicesUp())
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring: run through scripts/test";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(withFrozenKeyring(), testing::ExitedWithCode(asExpected),
                "The keyring did not answer within 0.3 s");
}

bool readableWithin(int descriptor, std::chrono::milliseconds limit) {
    pollfd waiting{descriptor, POLLIN, 0};
    return ::poll(&waiting, 1, int(limit.count())) == 1;
}

// The processes that run with `folder` as their runtime folder: whatever a private keyring made
// there started, directly or not, each told by its command line.
std::vector<std::pair<pid_t, std::string>> processesRunningIn(const std::filesystem::path& folder) {
    const std::string variable = "XDG_RUNTIME_DIR=" + folder.string();
    std::vector<std::pair<pid_t, std::string>> found;
    std::error_code ignored;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environment(process.path() / "environ");
        for (std::string entry; std::getline(environment, entry, '\0');) {
            if (entry != variable) continue;
            std::string command;
            std::getline(std::ifstream(process.path() / "cmdline"), command);
            std::replace(command.begin(), command.end(), '\0', ' ');
            found.emplace_back(std::stoi(name), command);
            break;
        }
    }
    return found;
}

// A process that made a private keyring and died without its clean-up, as a death test's child
// does at its alarm: whoever waits for its pipes to close (gtest) must see them close at once, and
// nothing started for its keyring may outlive it, however far the keyring had come: just made
// (its daemon may not have reached the bus yet), used, or stopped (it cannot see its bus go).
TEST(PrivateKeyring, AProcessThatDiesLeavesNoDaemonHoldingItsPipeNorItsBus) {
    if (!servicesUp())
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring: run through scripts/test";
    const auto use = [](test::PrivateKeyring&) {
        SecretServiceKeychain keychain;
        keychain.setPassword("com.velko.test", "dying", "kept");
    };
    const std::vector<std::pair<const char*, std::function<void(test::PrivateKeyring&)>>> deaths{
        {"as soon as its keyring is made", [](test::PrivateKeyring&) {}},
        {"after using its keyring", use},
        {"with its keyring stopped",
         [&use](test::PrivateKeyring& keyring) {
             use(keyring);
             keyring.freeze();
         }},
    };
    for (const auto& [when, lastAct] : deaths) {
        SCOPED_TRACE(when);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);  // inherited by what the child starts, as gtest's own pipe is
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            try {
                test::PrivateKeyring keyring;
                lastAct(keyring);
                const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "\n";
                std::_Exit(::write(ends[1], folder.data(), folder.size()) == ssize_t(folder.size())
                               ? 0
                               : 1);
            } catch (const std::exception& error) {
                std::cerr << error.what() << "\n";
                std::_Exit(2);
            }
        }
        ::close(ends[1]);
        char line[512] = {};
        const bool toldItsFolder =
            readableWithin(ends[0], 30s) && ::read(ends[0], line, sizeof line - 1) > 0;
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(toldItsFolder && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(readableWithin(ends[0], 2s) && ::read(ends[0], line, 1) == 0)
            << "a daemon still holds the pipe";
        ::close(ends[0]);
        const std::filesystem::path folder = std::string(line, std::strcspn(line, "\n"));
        auto left = processesRunningIn(folder);
        for (int attempt = 0; attempt < 500 && !left.empty(); ++attempt) {
            std::this_thread::sleep_for(20ms);
            left = processesRunningIn(folder);
        }
        for (const auto& [pid, command] : left) {
            ADD_FAILURE() << "the keyring's process " << pid << " outlived its owner: " << command;
            ::kill(pid, SIGKILL);  // a failure leaves nothing running either
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

TEST(SecretServiceKeychain, ABusThatNeverAnswersIsGivenUpAtTheTimeLimitOnceAndThenAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(withSilentBus(300ms), testing::ExitedWithCode(asExpected),
                "The keyring did not answer within 0.3 s");
}

}  // namespace
}  // namespace velko
