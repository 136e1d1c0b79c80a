#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen/ScreenGrabber.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

// Screens whose content a test chooses, for the real screen grabber and text recogniser.
namespace velko::test {

// An X server of the test's own at 1920x1080 on a black root, $DISPLAY while it lives: nothing of
// the other tests running beside it is on its screen.
class PrivateDesktop {
public:
    PrivateDesktop()
        : number_(std::to_string(400 + getpid() % 500)),
          server_({"Xvfb", ":" + number_, "-screen", "0", "1920x1080x24", "-br", "-noreset",
                   "-nolisten", "tcp"},
                  {}, logs_.path() / "xvfb.log") {
        const char* previous = std::getenv("DISPLAY");
        previous_ = previous ? previous : "";
        const std::filesystem::path socket = "/tmp/.X11-unix/X" + number_;
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        setenv("DISPLAY", (":" + number_).c_str(), 1);
    }
    ~PrivateDesktop() { setenv("DISPLAY", previous_.c_str(), 1); }
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Two RandR monitors of 960x1080 whose right one is the primary: the first listed is not the
    // main one.
    bool split() {
        return std::system(
                   "xrandr --setmonitor left 960/254x1080/286+0+0 screen && "
                   "xrandr --setmonitor '*right' 960/254x1080/286+960+0 none") == 0;
    }

private:
    std::string number_;
    TemporaryFolder logs_;
    ChildProcess server_;
    std::string previous_;
};

// A picture of black text on white, shown in a window at (x, y) of the desktop.
class TextWindow {
public:
    TextWindow(const TemporaryFolder& folder, const std::string& name, const std::string& text,
               int x, int y)
        : path_(folder.path() / (name + ".png")) {
        const std::string render =
            "convert -background white -fill black -font DejaVu-Sans "
            "-pointsize 40 -bordercolor white -border 30 label:'" +
            text + "' " + path_.string();
        rendered_ = std::system(render.c_str()) == 0;
        window_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "display", "-immutable", "-geometry", "+" + std::to_string(x) + "+" + std::to_string(y),
            path_.string()});
    }
    bool rendered() const { return rendered_; }

private:
    std::filesystem::path path_;
    bool rendered_ = false;
    std::unique_ptr<ChildProcess> window_;
};

// Waits (in real time: another program draws) until the pixel at (x, y) is white.
inline bool waitForWhite(ScreenGrabber& grabber, int x, int y) {
    for (int i = 0; i < 200; ++i) {
        try {
            const ScreenBitmap pixel = grabber.grab({x, y, 1, 1});
            if (pixel.rgb[0] == 255 && pixel.rgb[1] == 255 && pixel.rgb[2] == 255) return true;
        } catch (const ScreenGrabError&) {
            // The connection of an earlier desktop of this process: the next grab opens anew.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace velko::test
