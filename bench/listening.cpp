// What listening costs when nobody speaks: the real velko on the test desktop, signed in, its
// toolbar's Listen clicked through XTest as a user would, nothing played into the microphone or
// the speakers. Prints the CPU share of the whole process (every thread) first signed in and
// idle, then listening, each with the three busiest threads, and the load average beside them:
// on a loaded machine the ratio of the two figures says more than either.
//
// bash -c 'source scripts/services.sh; velko_services_up; build/bench/velko_bench_listening [S
// [V]]' (S: seconds of listening measured, 60 unless given, the idle figure taking a third of that;
// V: another velko executable to measure, for comparing two builds on one loaded machine)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "SignedInVelko.h"
#include "platform/text/Text.h"
#include "support/TestServices.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

struct Point {
    int x = 0, y = 0;
};

std::string shell(const std::string& command) {
    return test::commandOutput(command + " 2>/dev/null");
}

int shellValue(const std::string& geometry, const std::string& name) {
    for (const auto& line : Text::words(geometry)) {
        if (line.starts_with(name + "=")) return std::stoi(line.substr(name.size() + 1));
    }
    return -1;
}

// The toolbar panel: the visible velko window of 580 x 45; its top left corner.
std::optional<Point> toolbarOrigin() {
    for (const auto& id : Text::words(shell("xdotool search --onlyvisible --name '^Velko$'"))) {
        const auto geometry = shell("xdotool getwindowgeometry --shell " + id);
        if (shellValue(geometry, "WIDTH") == 580 && shellValue(geometry, "HEIGHT") == 45) {
            return Point{shellValue(geometry, "X"), shellValue(geometry, "Y")};
        }
    }
    return std::nullopt;
}

// Clicks along the toolbar's row from its left end until Listen answers: Listen is the row's
// first control and its glass card is centred, so the first click that lands on a control lands
// on it, whatever the width of its text.
bool pressListen(test::VelkoProcess& velko) {
    std::optional<Point> origin;
    for (int attempt = 0; attempt < 100 && !origin; ++attempt) {
        origin = toolbarOrigin();
        if (!origin) std::this_thread::sleep_for(100ms);
    }
    if (!origin) return false;
    for (int x = 40; x < 290; x += 10) {
        shell("xdotool mousemove " + std::to_string(origin->x + x) + " " +
              std::to_string(origin->y + 22) + " click 1");
        if (velko.waitForLine("Starting new continuous listening flow", 500ms)) {
            shell("xdotool mousemove 0 1000");  // the pointer rests away from the panels
            return velko.waitForLine("Continuous listening flow started successfully", 10s);
        }
    }
    return false;
}

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// The process's share of one core over `seconds`, with its busiest threads; returns the share.
double measure(const char* what, pid_t pid, int seconds) {
    const auto threadsBefore = bench::ThreadTimes::of(pid);
    const double before = bench::cpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double share = (bench::cpuSeconds(pid) - before) / seconds * 100.0;
    std::printf("%s: %.2f %% of one core over %d s (load average %s), resident memory %s\n", what,
                share, seconds, loadAverage().c_str(), bench::residentMemory(pid).c_str());
    for (const auto& [name, id, used] :
         bench::ThreadTimes::of(pid).busiestSince(threadsBefore, 3)) {
        std::printf("    %-16s (tid %s) %.2f %%\n", name.c_str(), id.c_str(),
                    used / seconds * 100.0);
    }
    std::fflush(stdout);
    return share;
}

int run(int seconds, const char* executable) {
    bench::SignedInVelko velko(executable);
    if (!velko.launched()) {
        std::printf("the launch did not finish (are the services up?)\n");
        return 1;
    }
    std::this_thread::sleep_for(5s);  // the start-up sweep and connection checks settle
    const double idle = measure("signed in, idle", velko.pid(), std::max(1, seconds / 3));
    if (!pressListen(velko.process())) {
        std::printf("Listen could not be pressed: no toolbar, or the click did not start it\n");
        return 1;
    }
    std::this_thread::sleep_for(5s);  // the recogniser and the capture streams start
    const double listening = measure("listening to silence", velko.pid(), seconds);
    std::printf("listening / idle: %.2f   (goal: listening under 2 %% of one core)\n",
                idle > 0 ? listening / idle : 0.0);
    return 0;
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    if (!velko::test::servicesUp()) {
        std::printf("run under scripts/services.sh (velko_services_up)\n");
        return 1;
    }
    return velko::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 60,
                      argc > 2 ? argv[2] : VELKO_EXECUTABLE);
}
