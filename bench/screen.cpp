// Capture and capture plus text recognition of the main monitor of $DISPLAY (run it under a
// 1920x1080 desktop, such as the tests' Xvfb). Each case first shows a full-screen picture of
// its own: a sparse screen (one heading) or a dense one (60 lines of small text). Goals: a capture
// under 20 ms; capture plus recognition of the dense screen under 2.5 s on one core.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ManualMainLoop.h"
#include "platform/screen/TesseractRecognizer.h"
#include "platform/screen/X11ScreenGrabber.h"

namespace {

using velko::PixelRect;

// A picture shown full screen by ImageMagick's viewer while the case runs.
class ShownPicture {
public:
    explicit ShownPicture(bool dense) {
        const std::string path = "/tmp/velko-bench-screen-" + std::to_string(getpid()) + ".png";
        std::string text;
        for (int line = 0; dense && line < 60; ++line) {
            text += "Line " + std::to_string(line) +
                    ": renewal pricing for the annual plan, seats, discounts and support terms\\n";
        }
        if (!dense) text = "Quarterly review";
        const std::string render =
            "convert -size 1920x1080 xc:white -font DejaVu-Sans -pointsize " +
            std::string(dense ? "14" : "48") + " -fill black -annotate +40+" +
            std::string(dense ? "20" : "200") + " '" + text + "' " + path;
        if (std::system(render.c_str()) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            execlp("display", "display", "-immutable", "-geometry", "+0+0", path.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // let it map and draw
    }
    ~ShownPicture() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

PixelRect mainFrame(velko::ScreenGrabber& grabber) {
    const auto monitors = grabber.monitors();
    const auto* main = velko::mainMonitor(monitors);
    return main ? main->frame : PixelRect{};
}

void capture(benchmark::State& state) {
    const ShownPicture picture(state.range(0) != 0);
    velko::X11ScreenGrabber grabber;
    const PixelRect frame = mainFrame(grabber);
    if (frame.width == 0) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(grabber.grab(frame));
}

void captureAndRecognize(benchmark::State& state) {
    const ShownPicture picture(state.range(0) != 0);
    velko::X11ScreenGrabber grabber;
    velko::ManualMainLoop loop;  // never advanced: the engine stays for the whole run
    velko::TesseractRecognizer recognizer(loop);
    const PixelRect frame = mainFrame(grabber);
    if (frame.width == 0) {
        state.SkipWithError("no display");
        return;
    }
    recognizer.recognizeLines(grabber.grab(frame));  // the engine is made at the first page
    std::size_t lines = 0;
    for (auto _ : state) lines = recognizer.recognizeLines(grabber.grab(frame)).size();
    state.counters["lines"] = static_cast<double>(lines);
}

}  // namespace

// Argument: 0 sparse, 1 dense.
BENCHMARK(capture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(captureAndRecognize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
