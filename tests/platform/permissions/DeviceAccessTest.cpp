/*
 * Tests how the Linux platform layer judges access to the screen, synthetic input, the microphone
 * and the camera. It also tests which settings command each desktop gets and how programs are
 * started. LinuxDeviceAccess is built before the environment changes in these tests, and its
 * answers still follow each change, so it reads the environment at every call. ScopedEnvironment
 * makes those changes and undoes them at scope exit. The microphone test drives a test PulseServer
 * it can kill and restart. The relaunch test forks and re-runs this same binary, which recognises
 * the relaunched run by an environment variable.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/ProcessRunner.h"
#include "platform/permissions/DesktopSystemSettings.h"
#include "platform/permissions/LinuxDeviceAccess.h"
#include "support/LogCapture.h"
#include "support/PulseServer.h"
#include "support/TemporaryFolder.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;
using Status = CaptureAuthorizationStatus;

// Sets an environment variable for the test's duration, then puts back what it held.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is taken before anything is changed, so the destructor can put it back; a
        // variable that was unset before is unset again.
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Not owned, so the name must outlive the object; every caller here passes a string literal.
    const char* name_;
    std::optional<std::string> previous_;
};

void requireDisplay() {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: run through scripts/test";
}

TEST(DeviceAccess, TheTestDisplayCanBeCapturedAndOffersXTest) {
    requireDisplay();
    LinuxDeviceAccess devices;
    EXPECT_TRUE(devices.canCaptureScreen());
    EXPECT_TRUE(devices.canSynthesizeInput());
}

// One LinuxDeviceAccess serves every block, so each check sees the environment as it is at that
// call, not as it was at construction.
TEST(DeviceAccess, AWaylandSessionOrAMissingDisplayGivesNeitherScreenNorInput) {
    requireDisplay();
    LinuxDeviceAccess devices;
    {
        ScopedEnvironment wayland("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_TRUE(LinuxDeviceAccess::isWaylandSession());
        EXPECT_FALSE(devices.canCaptureScreen());
    }
    {
        ScopedEnvironment session("XDG_SESSION_TYPE", "wayland");
        EXPECT_FALSE(devices.canCaptureScreen());
    }
    // This is not in a block, so it holds to the end of the test and both checks below see it.
    ScopedEnvironment display("DISPLAY", ":987");  // no server there
    EXPECT_FALSE(devices.canCaptureScreen());
    EXPECT_FALSE(devices.canSynthesizeInput());
}

TEST(DeviceAccess, TheMicrophoneFollowsTheSoundServerAndItsDefaultInput) {
    test::PulseServer server;
    LinuxDeviceAccess devices;
    EXPECT_EQ(devices.microphoneStatus(), Status::authorized);  // the virtual microphone

    // An output's monitor is what the speakers play, not a microphone.
    ASSERT_EQ(std::system("pactl set-default-source speakers.monitor"), 0);
    // The virtual microphone gave authorized; a monitor source as the default input gives denied.
    EXPECT_EQ(devices.microphoneStatus(), Status::denied);

    server.kill();
    // With no sound server the answer is notDetermined, which is kept apart from denied. After the
    // restart it is authorized again, so the answer is worked out afresh at each call.
    EXPECT_EQ(devices.microphoneStatus(), Status::notDetermined);
    server.restart();
    EXPECT_EQ(devices.microphoneStatus(), Status::authorized);
}

TEST(DeviceAccess, TheCameraIsAVideoDeviceThatOpens) {
    std::error_code error;
    bool machineHasOne = false;
    // The error_code overload keeps a missing or unreadable /dev from throwing; the loop then just
    // ends.
    for (const auto& entry : fs::directory_iterator("/dev", error)) {
        machineHasOne |= entry.path().filename().string().starts_with("video");
    }
    // A machine with a real video node gives an answer that depends on that device, so only the
    // no-device case is checked against /dev.
    if (!machineHasOne) {
        EXPECT_EQ(LinuxDeviceAccess().cameraStatus(), Status::denied);  // none here, said cleanly
    }

    test::TemporaryFolder dev;
    // The constructor takes the folder to search for video nodes; an empty folder gives denied.
    LinuxDeviceAccess devices(dev.path());
    EXPECT_EQ(devices.cameraStatus(), Status::denied);
    // None of these counts: a bare "video", a non-digit suffix, trailing letters after digits, or
    // another prefix. "video12" is accepted, so a name must be "video" followed by digits only.
    for (const char* other : {"video", "videox", "video0a", "vbi0"})
        std::ofstream(dev.path() / other);
    EXPECT_EQ(devices.cameraStatus(), Status::denied);
    std::ofstream(dev.path() / "video12");
    EXPECT_EQ(devices.cameraStatus(), Status::authorized);
    // A folder that does not exist gives denied and no error.
    EXPECT_EQ(LinuxDeviceAccess(dev.path() / "missing").cameraStatus(), Status::denied);
}

TEST(SystemSettings, EachDesktopHasItsSettingsCommand) {
    using Argv = std::vector<std::string>;
    struct Case {
        const char* desktop;
        SettingsPane pane;
        // std::nullopt means no command is known for that desktop and pane.
        std::optional<Argv> command;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"GNOME",            SettingsPane::soundInput, Argv{"gnome-control-center", "sound"}},
        {"ubuntu:GNOME",     SettingsPane::soundInput, Argv{"gnome-control-center", "sound"}},
        {"GNOME",            SettingsPane::general,    Argv{"gnome-control-center"}},
        {"KDE",              SettingsPane::soundInput, Argv{"systemsettings", "kcm_pulseaudio"}},
        {"XFCE",             SettingsPane::general,    Argv{"xfce4-settings-manager"}},
        {"",                 SettingsPane::general,    std::nullopt},
        {"i3",               SettingsPane::soundInput, std::nullopt},
        {"gnome",            SettingsPane::general,    std::nullopt},  // names are exact
    };
    // clang-format on
    for (const Case& c : cases) {
        // The desktop name is matched exactly, so "gnome" finds nothing. The list form
        // "ubuntu:GNOME" gets the same command as plain "GNOME".
        EXPECT_EQ(DesktopSystemSettings::command(c.desktop, c.pane), c.command) << c.desktop;
    }
    test::LogCapture log;
    EXPECT_FALSE(DesktopSystemSettings("i3").open(SettingsPane::general));
    // A desktop with no known command makes open return false without logging anything.
    EXPECT_TRUE(log.lines().empty());
    // With PATH pointing nowhere, systemsettings cannot be found. open then returns false and logs
    // a warning naming the program.
    ScopedEnvironment path("PATH", "/nonexistent");
    EXPECT_FALSE(DesktopSystemSettings("KDE").open(SettingsPane::soundInput));
    EXPECT_TRUE(log.contains("⚠️ [SETTINGS] Could not start systemsettings: "));
}

TEST(Spawn, ArgumentsReachTheProgramAsGivenWithNoShellBetween) {
    test::TemporaryFolder folder;
    // The name holds quotes, a $(...) command, backticks and a backslash. A shell in between would
    // split it and run `touch pwned`.
    const fs::path odd = folder.path() / "a \"b\" $(touch pwned); `x` \\ c";
    ASSERT_TRUE(spawnDetached({"touch", odd.string()}));
    // spawnDetached does not wait for the program, so the file is polled for at most 5 s.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(odd) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(fs::exists(odd));
    EXPECT_FALSE(fs::exists(folder.path() / "pwned"));
    // A shell would run `touch pwned` in its own working directory, which is this process's, so
    // that directory is checked as well.
    EXPECT_FALSE(fs::exists("pwned"));
    std::string why;
    // A program that cannot be found makes spawnDetached return false and fill `why` with a
    // reason.
    EXPECT_FALSE(spawnDetached({"velko-no-such-program"}, &why));
    EXPECT_FALSE(why.empty());
}

// The relaunched program is this test executable, run again with only this test selected.
TEST(Spawn, RelaunchRunsTheSameProgramAgainWithNoArguments) {
    // Only the relaunched copy sees this variable. It records the program path and its argument
    // count, then returns so its run passes.
    if (const char* marker = std::getenv("VELKO_RELAUNCH_MARKER")) {
        std::ofstream(marker) << fs::read_symlink("/proc/self/exe").string() << "\n"
                              << ::testing::internal::GetArgvs().size() << "\n";
        return;
    }
    test::TemporaryFolder folder;
    const fs::path marker = folder.path() / "relaunched";
    // The fork lets relaunchSelf replace the child, not the process running the tests.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("VELKO_RELAUNCH_MARKER", marker.c_str(), 1);
        ::setenv("GTEST_FILTER", "Spawn.RelaunchRunsTheSameProgramAgainWithNoArguments", 1);
        relaunchSelf();
        ::_exit(99);  // only when the program could not be started again
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 means the relaunched run passed; 99 means relaunchSelf returned.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream written(marker);
    std::string program;
    size_t arguments = 0;
    std::getline(written, program);
    written >> arguments;
    EXPECT_EQ(program, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(arguments, 1u);  // the program's name alone
}

}  // namespace
}  // namespace velko
