// The launch as the user meets it, on the test desktop (run it under scripts/services.sh):
// - from starting `velko` to its icon in the system tray, five times without a session (the goal
//   is under 0.5 s), each beside a bare Qt tray program's launch (bench/bare_tray.cpp);
// - with a stored session, once the launch has finished, the CPU share and resident memory of
//   the idle, signed-in application over 20 s.
// The maker's web API is a local fake (the account-status poll); the vector store is the local
// ChromaDB server of the services, named in the settings as a user's would be.
//
// bash -c 'source scripts/services.sh; velko_services_up; build/bench/velko_bench_launch'
// (VELKO_BENCH_VELKO: another velko executable to measure)
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LiveVelko.h"
#include "platform/text/Text.h"
#include "support/TemporaryFolder.h"
#include "support/TestServices.h"
#include "support/VelkoProcess.h"

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace velko {
namespace {

std::string commandOutput(const std::string& command) {
    return test::commandOutput(command + " 2>/dev/null");
}

// The tray host's panel, watched over one connection to the X server (a new connection costs the
// test server about half a second, so xdotool cannot time this).
class TrayWatch {
public:
    TrayWatch() : connection_(xcb_connect(nullptr, nullptr)) {
        const auto panel = Text::trimmed(commandOutput("xdotool search --name '^panel$'"));
        if (!panel.empty()) panel_ = static_cast<xcb_window_t>(std::stoul(Text::split(panel)[0]));
    }
    ~TrayWatch() { xcb_disconnect(connection_); }
    bool ready() const { return panel_ != 0 && !xcb_connection_has_error(connection_); }

    // The windows embedded in the tray, the icons' sockets included.
    std::size_t embedded() const {
        std::size_t count = 0;
        countChildren(panel_, count);
        return count;
    }

private:
    void countChildren(xcb_window_t window, std::size_t& count) const {
        auto* reply =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        if (!reply) return;
        const auto* children = xcb_query_tree_children(reply);
        const int length = xcb_query_tree_children_length(reply);
        for (int i = 0; i < length; ++i) {
            ++count;
            countChildren(children[i], count);
        }
        std::free(reply);
    }

    xcb_connection_t* connection_;
    xcb_window_t panel_ = 0;
};

// Seconds from starting `executable` (`name`) to its icon in the tray, signed out; then it quits.
// Throws NoFigure when it ends first or shows none within 10 s.
double toTrayIcon(TrayWatch& tray, const char* executable, const std::string& name) {
    test::TemporaryFolder config, runtime;
    const auto before = tray.embedded();
    const auto start = SteadyClock::now();
    test::VelkoProcess program(
        executable,
        test::VelkoProcess::inheritedEnvironment({"XDG_CONFIG_HOME=" + config.path().string(),
                                                  "XDG_RUNTIME_DIR=" + runtime.path().string()}),
        {});
    bench::awaitWhileRunning(program, name, "its tray icon", 10s,
                             [&] { return tray.embedded() > before; });
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    program.stop();
    while (tray.embedded() > before && SteadyClock::now() - start < 20s) {
        std::this_thread::sleep_for(5ms);
    }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Five launches of velko and five of a bare Qt tray program (its peer: a QApplication and a tray
// icon, nothing else), taken in turn so that both see the same load.
void launchToTrayIcon(const char* executable) {
    TrayWatch tray;
    if (!tray.ready()) throw bench::NoFigure("no tray host on this display");
    std::vector<double> velko, bare;
    for (int run = 0; run < 5; ++run) {
        velko.push_back(toTrayIcon(tray, executable, "velko"));
        bare.push_back(toTrayIcon(tray, VELKO_BARE_TRAY, "the bare Qt tray program"));
    }
    for (const auto& [name, times] :
         {std::pair{"launch to tray icon:", &velko}, std::pair{"bare Qt tray program:", &bare}}) {
        std::printf("%s", name);
        for (double t : *times) std::printf(" %.3f s", t);
        std::printf("\n");
    }
    std::printf(
        "launch to tray icon median %.3f s, bare Qt tray program median %.3f s, ratio %.2f "
        "(load %s)   (goal: under 0.5 s)\n",
        median(velko), median(bare), median(bare) > 0 ? median(velko) / median(bare) : 0.0,
        bench::loadAverage().c_str());
}

void idleSignedIn(const char* executable) {
    bench::SignedInVelko velko(executable);
    bench::Console console(velko.process());
    // The launch needs the keyring and the vector store.
    console.require("Velko initialization complete", 30s);
    console.readFor(5s, 100ms);  // the start-up sweep and connection checks settle
    const double before = bench::cpuSeconds(velko.pid());
    console.readFor(20s, 100ms);
    const double used = bench::cpuSeconds(velko.pid()) - before;
    std::printf("idle, signed in: %.2f %% of one core over 20 s, resident memory %s\n",
                used / 20.0 * 100.0, bench::residentMemory(velko.pid()).c_str());
}

}  // namespace
}  // namespace velko

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* velko = velko::bench::velkoExecutable();
    const bool launched =
        velko::bench::figuresOf("launch to tray icon", [&] { velko::launchToTrayIcon(velko); });
    const bool idle =
        velko::bench::figuresOf("idle, signed in", [&] { velko::idleSignedIn(velko); });
    return launched && idle ? 0 : 1;
}
