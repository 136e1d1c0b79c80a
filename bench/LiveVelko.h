#pragma once

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NoFigure.h"
#include "SignedInVelko.h"
#include "platform/text/Text.h"
#include "support/TestServices.h"
#include "support/VelkoProcess.h"

// The real velko driven as its user drives it, for the benchmarks: its toolbar's Listen clicked
// through XTest, its console read line by line with the time each line came.
namespace velko::bench {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

inline std::string shell(const std::string& command) {
    return test::commandOutput(command + " 2>/dev/null");
}

inline std::string loadAverage() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// Whether the test desktop's services are up (scripts/services.sh); says how to have them when
// not. Also has standard output written line by line, for a log that follows the run.
inline bool servicesReady() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (test::servicesUp()) return true;
    std::printf("run under scripts/services.sh (velko_services_up)\n");
    return false;
}

// This process's CPU seconds but its main thread's, which only reads velko's console: what the
// benchmark's own sound clients and bare decoders used.
inline double peerCpuSeconds() {
    const auto seconds = [](clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    return seconds(CLOCK_PROCESS_CPUTIME_ID) - seconds(CLOCK_THREAD_CPUTIME_ID);
}

inline double secondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The console of a velko, each line with the time it was read: read 2 ms at a time, so a line's
// time is at most that late. Reading it throws NoFigure once velko has ended.
class Console {
public:
    explicit Console(test::VelkoProcess& velko) : velko_(velko) {}

    // Reads for `duration`, `step` at a time.
    void readFor(std::chrono::milliseconds duration, std::chrono::milliseconds step = 2ms) {
        const auto end = SteadyClock::now() + duration;
        do {
            velko_.waitForLine("\x01", step);
            while (times_.size() < velko_.lines().size()) times_.push_back(SteadyClock::now());
            throwIfEnded(velko_, "velko", awaited_);
        } while (SteadyClock::now() < end);
    }
    // Reads until a line from `from` on holds `text`, for up to `limit`; its index.
    std::optional<std::size_t> waitFor(const std::string& text, std::chrono::milliseconds limit,
                                       std::size_t from = 0) {
        const auto end = SteadyClock::now() + limit;
        awaited_ = lineOf(text);
        for (;;) {
            for (std::size_t i = from; i < times_.size(); ++i) {
                if (line(i).find(text) != std::string::npos) return done(i);
            }
            if (SteadyClock::now() >= end) return done(std::nullopt);
            readFor(2ms);
        }
    }
    // As waitFor, for a line the run cannot do without: throws NoFigure when it does not come.
    std::size_t require(const std::string& text, std::chrono::milliseconds limit,
                        std::size_t from = 0) {
        if (const auto found = waitFor(text, limit, from)) return *found;
        throw timedOut("velko", lineOf(text), limit);
    }
    std::size_t size() const { return times_.size(); }
    const std::string& line(std::size_t i) const { return velko_.lines().at(i); }
    SteadyClock::time_point timeOf(std::size_t i) const { return times_.at(i); }

private:
    static constexpr const char* wholeRun = "the end of the run";

    static std::string lineOf(const std::string& text) { return "the line \"" + text + "\""; }

    std::optional<std::size_t> done(std::optional<std::size_t> found) {
        awaited_ = wholeRun;
        return found;
    }

    test::VelkoProcess& velko_;
    std::vector<SteadyClock::time_point> times_;
    std::string awaited_ = wholeRun;
};

struct Point {
    int x = 0, y = 0;
};

inline int shellValue(const std::string& geometry, const std::string& name) {
    for (const auto& line : Text::words(geometry)) {
        if (line.starts_with(name + "=")) return std::stoi(line.substr(name.size() + 1));
    }
    return -1;
}

// A visible velko window of `width` x `height`, its top left corner: velko's panels share their
// title, and their sizes tell them apart.
inline std::optional<Point> shownWindowOrigin(int width, int height) {
    for (const auto& id : Text::words(shell("xdotool search --onlyvisible --name '^Velko$'"))) {
        const auto geometry = shell("xdotool getwindowgeometry --shell " + id);
        if (shellValue(geometry, "WIDTH") == width && shellValue(geometry, "HEIGHT") == height) {
            return Point{shellValue(geometry, "X"), shellValue(geometry, "Y")};
        }
    }
    return std::nullopt;
}

// The toolbar panel, of 580 x 45.
inline std::optional<Point> toolbarOrigin() {
    return shownWindowOrigin(580, 45);
}

// Reads the console, twice a second, until `done()`, for up to `limit`; throws NoFigure when it
// does not come.
template <typename Done>
void readUntil(Console& console, const std::string& awaited, std::chrono::milliseconds limit,
               Done done) {
    const auto end = SteadyClock::now() + limit;
    while (!done()) {
        if (SteadyClock::now() >= end) throw timedOut("velko", awaited, limit);
        console.readFor(500ms, 100ms);
    }
}

// Waits until the launch of velko `pid` has settled, so that its CPU from then on is its own
// idle: its word tagger has loaded, and the workers that GLib's and Qt's thread pools started for
// the launch have ended.
inline void settledAfterLaunch(Console& console, pid_t pid) {
    console.require("[WORDNET]", 60s);
    readUntil(console, "the end of its launch's pooled threads", 60s, [pid] {
        const auto threads = ThreadTimes::of(pid).byId;
        return std::none_of(threads.begin(), threads.end(),
                            [](const auto& thread) { return isPooledWorker(thread.second.first); });
    });
}

// As settledAfterLaunch, for a velko that has just signed in: besides, its start-up sweep of the
// vector store has ended (with earlier sessions' segments on the server, as the benchmarks before
// leave them, it deletes them 50 at a time for many seconds), and its welcome card, of 460 x 140,
// which it raises twice a second while the card shows, has closed itself (30 s after the
// sign-in).
inline void settledAfterSignIn(Console& console, pid_t pid) {
    console.require("[STARTUP] Aggressive ChromaDB cleanup completed", 120s);
    readUntil(console, "its welcome card closing", 60s,
              [] { return !shownWindowOrigin(460, 140); });
    settledAfterLaunch(console, pid);
}

// Clicks along the toolbar's row from its left end until Listen answers: Listen is the row's
// first control and its glass card is centred, so the first click that lands on a control lands
// on it, whatever the width of its text. The index of the console line that says listening
// starts (its time is the click's, within a read's step). Throws NoFigure without a toolbar or a
// click that starts listening.
inline std::size_t clickListen(Console& console) {
    std::optional<Point> origin;
    for (int attempt = 0; attempt < 100 && !origin; ++attempt) {
        origin = toolbarOrigin();
        if (!origin) console.readFor(100ms, 100ms);
    }
    if (!origin) throw NoFigure("velko showed no toolbar within 10 s");
    const auto from = console.size();
    for (int x = 40; x < 290; x += 10) {
        shell("xdotool mousemove " + std::to_string(origin->x + x) + " " +
              std::to_string(origin->y + 22) + " click 1");
        if (const auto started =
                console.waitFor("Starting new continuous listening flow", 500ms, from)) {
            shell("xdotool mousemove 0 1000");  // the pointer rests away from the panels
            return *started;
        }
    }
    throw NoFigure("no click along velko's toolbar started listening");
}

// Waits until the listening that started at console line `clicked` runs and its recogniser is
// ready.
inline void listeningReady(Console& console, std::size_t clicked) {
    console.require("Continuous listening flow started successfully", 10s, clicked);
    console.require("Speech recognizer ready", 30s, clicked);
}

// Clicks Listen and waits until the recogniser is ready.
inline void pressListen(Console& console) {
    listeningReady(console, clickListen(console));
}

// Waits for the launch, then clicks Listen and waits for the recogniser, as a call starts.
inline void launchedAndListening(Console& console) {
    console.require("Velko initialization complete", 60s);
    console.readFor(3s, 100ms);
    pressListen(console);
}

}  // namespace velko::bench
