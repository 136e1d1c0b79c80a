// What typing in another window costs velko: the real velko on the test desktop, signed in (its
// hot keys grabbed) and then signed out (none), while a typist sends letters through XTest, as a
// keyboard reaches the server, at a fixed rate to a plain window that this benchmark maps and
// focuses. For each, velko's CPU share over the typing and over as long idle just before, and
// what the typing adds; signed out is the floor, as velko then holds no key of the desktop. The
// shares come from velko's process clock, to the nanosecond: a settled velko uses a few of
// /proc's 10 ms ticks in half a minute. Each idle starts once velko has settled after its launch
// or sign-in (LiveVelko.h): its start-up's work (the word tagger's load, the sweep of the vector
// store, the welcome card, the end of its pooled threads) would otherwise count as idle, and the
// typing would seem to save CPU.
//
// bash -c 'source scripts/services.sh; velko_services_up; build/bench/velko_bench_typing [K [R]]'
// (K: keys typed each time, 3000 unless given; R: keys a second, 89 unless given;
// VELKO_BENCH_VELKO: another velko executable to measure)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LiveVelko.h"
#include "support/TemporaryFolder.h"
#include "support/VelkoProcess.h"
// Last: X11's macros (Status, None, Bool) break the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// clang-format on

using namespace std::chrono_literals;

namespace velko {
namespace {

// A plain window of the benchmark's own that has the keyboard focus and counts the presses that
// reach it, and the typist that sends them: one connection for both.
class TypedWindow {
public:
    TypedWindow() : display_(XOpenDisplay(nullptr), XCloseDisplay) {
        if (!display_) throw bench::NoFigure("no connection to the display");
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 600, 400, 200, 0, 0,
                                      WhitePixel(d, DefaultScreen(d)));
        XStoreName(d, window_, "typed into");
        XSelectInput(d, window_, KeyPressMask | StructureNotifyMask);
        XMapWindow(d, window_);
        for (XEvent event; event.type != MapNotify;) XNextEvent(d, &event);
    }

    // Types `keys` letters, `rate` a second, into the window; how many reached it.
    int type(int keys, double rate) {
        Display* d = display_.get();
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, True);
        static constexpr std::string_view text = "thequickbrownfoxjumpsoverthelazydog";
        std::vector<KeyCode> codes;
        for (const char letter : text) {
            const char name[2] = {letter, '\0'};
            codes.push_back(XKeysymToKeycode(d, XStringToKeysym(name)));
        }
        const auto start = std::chrono::steady_clock::now();
        const auto interval = std::chrono::duration<double>(1.0 / rate);
        for (int i = 0; i < keys; ++i) {
            std::this_thread::sleep_until(
                start +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(i * interval));
            const KeyCode code = codes[i % codes.size()];
            XTestFakeKeyEvent(d, code, True, 0);
            XTestFakeKeyEvent(d, code, False, 0);
            XFlush(d);
        }
        XSync(d, False);
        int reached = 0;
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress && event.xkey.window == window_) ++reached;
        }
        return reached;
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
    Window window_ = 0;
};

struct Share {
    double idle = 0, typing = 0;  // % of one core
    int reached = 0;
};

// Velko's share over as long idle as the typing takes, then over the typing.
Share measure(test::VelkoProcess& velko, bench::Console& console, TypedWindow& window, int keys,
              double rate) {
    const pid_t pid = velko.pid();
    const double seconds = keys / rate;
    Share share;
    double before = bench::preciseCpuSeconds(pid);
    console.readFor(std::chrono::milliseconds(static_cast<long>(seconds * 1000)), 100ms);
    share.idle = (bench::preciseCpuSeconds(pid) - before) / seconds * 100.0;
    const auto threadsBefore = bench::ThreadTimes::of(pid);
    before = bench::preciseCpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    share.reached = window.type(keys, rate);
    const double took = bench::secondsBetween(start, std::chrono::steady_clock::now());
    share.typing = (bench::preciseCpuSeconds(pid) - before) / took * 100.0;
    bench::throwIfEnded(velko, "velko", "the end of the typing");
    for (const auto& [name, id, used] :
         bench::ThreadTimes::of(pid).busiestSince(threadsBefore, 3)) {
        std::printf("    %-16s (tid %s) %.3f %%\n", name.c_str(), id.c_str(), used / took * 100.0);
    }
    return share;
}

void print(const char* what, const Share& share, int keys) {
    std::printf(
        "%s: %.3f %% of one core while typing, %.3f %% idle, typing adds %.3f %% (%d of %d keys "
        "reached the window; load %s)\n",
        what, share.typing, share.idle, share.typing - share.idle, share.reached, keys,
        bench::loadAverage().c_str());
}

void printSettled(const char* after, std::chrono::steady_clock::time_point from) {
    std::printf("velko settled %.1f s after its %s (load %s)\n",
                bench::secondsBetween(from, std::chrono::steady_clock::now()), after,
                bench::loadAverage().c_str());
}

void run(int keys, double rate) {
    const char* executable = bench::velkoExecutable();
    TypedWindow window;
    Share signedIn, signedOut;
    {
        bench::SignedInVelko velko(executable);
        bench::Console console(velko.process());
        console.require("Velko initialization complete", 30s);
        const auto signedInAt =
            console.timeOf(console.require("Finished registering shortcuts", 30s));
        bench::settledAfterSignIn(console, velko.pid());
        printSettled("sign-in", signedInAt);
        signedIn = measure(velko.process(), console, window, keys, rate);
        print("signed in", signedIn, keys);
    }
    {
        test::TemporaryFolder config, runtime;
        const auto launched = std::chrono::steady_clock::now();
        test::VelkoProcess velko(executable,
                                 test::VelkoProcess::inheritedEnvironment(
                                     {"XDG_CONFIG_HOME=" + config.path().string(),
                                      "XDG_RUNTIME_DIR=" + runtime.path().string()}),
                                 {});
        bench::Console console(velko);
        // No session to open: the launch ends with the sign-in window.
        bench::settledAfterLaunch(console, velko.pid());
        printSettled("launch", launched);
        signedOut = measure(velko, console, window, keys, rate);
        print("signed out", signedOut, keys);
        velko.stop();
    }
    const double in = signedIn.typing - signedIn.idle;
    const double out = signedOut.typing - signedOut.idle;
    std::printf(
        "typing %d keys at %.0f a second adds: signed in %.3f %%, signed out (floor) %.3f %%, "
        "%.3f ms a key signed in   (goal: signed in within 0.2 %% of signed out)\n",
        keys, rate, in, out, in / 100.0 / rate * 1000.0);
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    if (!velko::bench::servicesReady()) return 1;
    const int keys = argc > 1 ? std::atoi(argv[1]) : 3000;
    const double rate = argc > 2 ? std::atof(argv[2]) : 89;
    return velko::bench::figuresOf("typing", [&] { velko::run(keys, rate); }) ? 0 : 1;
}
