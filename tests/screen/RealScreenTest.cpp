#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/screen/TesseractRecognizer.h"
#include "platform/screen/X11ScreenGrabber.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureManager.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestEnvironment.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// An X server of the test's own at 1920x1080 on a black root, split into two RandR monitors of
// 960x1080 whose right one is the primary: the first listed is not the main one.
class SplitDesktop {
public:
    SplitDesktop()
        : number_(std::to_string(400 + getpid() % 500)),
          server_({"Xvfb", ":" + number_, "-screen", "0", "1920x1080x24", "-br", "-noreset",
                   "-nolisten", "tcp"}) {
        const char* previous = std::getenv("DISPLAY");
        previous_ = previous ? previous : "";
        const std::filesystem::path socket = "/tmp/.X11-unix/X" + number_;
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(25ms);
        }
        setenv("DISPLAY", (":" + number_).c_str(), 1);
    }
    ~SplitDesktop() { setenv("DISPLAY", previous_.c_str(), 1); }

    bool split() {
        return std::system(
                   "xrandr --setmonitor left 960/254x1080/286+0+0 screen && "
                   "xrandr --setmonitor '*right' 960/254x1080/286+960+0 none") == 0;
    }

private:
    std::string number_;
    test::ChildProcess server_;
    std::string previous_;
};

// A picture of black text on white, shown in a window at (x, y) of the desktop.
class TextWindow {
public:
    TextWindow(const test::TemporaryFolder& folder, const std::string& name,
               const std::string& text, int x, int y)
        : path_(folder.path() / (name + ".png")) {
        const std::string render =
            "convert -background white -fill black -font DejaVu-Sans "
            "-pointsize 40 -bordercolor white -border 30 label:'" +
            text + "' " + path_.string();
        rendered_ = std::system(render.c_str()) == 0;
        window_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "display", "-immutable", "-geometry", "+" + std::to_string(x) + "+" + std::to_string(y),
            path_.string()});
    }
    bool rendered() const { return rendered_; }

private:
    std::filesystem::path path_;
    bool rendered_ = false;
    std::unique_ptr<test::ChildProcess> window_;
};

// Waits (in real time: another program draws) until the pixel at (x, y) is white.
bool waitForWhite(ScreenGrabber& grabber, int x, int y) {
    for (int i = 0; i < 200; ++i) {
        try {
            const ScreenBitmap pixel = grabber.grab({x, y, 1, 1});
            if (pixel.rgb[0] == 255 && pixel.rgb[1] == 255 && pixel.rgb[2] == 255) return true;
        } catch (const ScreenGrabError&) {
            // The connection of an earlier desktop of this process: the next grab opens anew.
        }
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

class RealScreenTest : public ::testing::Test {
protected:
    std::unique_ptr<ScreenCaptureManager> make() {
        return std::make_unique<ScreenCaptureManager>(ScreenCaptureManager::Dependencies{
            env.loop, env.pool, grabber, recognizer, errors, PipelineTiming::none(),
            [] { return true; }, [this] { return hidden; }, topics,
            [] { return std::vector<ConversationSegment>{}; }});
    }

    ScreenData readScreen(ScreenCaptureManager& manager) {
        const auto capture = manager.captureScreenWithOCR();
        EXPECT_TRUE(env.loop.runUntil([&] { return capture.isReady(); }, 60s));
        return capture.result();
    }

    SplitDesktop desktop;
    test::TestEnvironment env;
    X11ScreenGrabber grabber;
    TesseractRecognizer recognizer;
    ErrorManager errors{env.loop};
    std::vector<ScreenRect> hidden;
    Published<std::vector<std::string>> topics{{}, env.loop};
};

TEST_F(RealScreenTest, TheMainMonitorIsThePrimaryOneOfTheRandRMonitors) {
    ASSERT_TRUE(desktop.split());
    const auto monitors = grabber.monitors();
    ASSERT_EQ(monitors.size(), 2u);
    const Monitor* main = mainMonitor(monitors);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->name, "right");
    EXPECT_EQ(main->frame, (PixelRect{960, 0, 960, 1080}));
}

TEST_F(RealScreenTest, AWindowsTextIsReadBackWordForWordWithTheMonitorsBounds) {
    ASSERT_TRUE(desktop.split());
    TextWindow window(env.folder, "report", "Quarterly revenue grew eleven percent", 1000, 200);
    ASSERT_TRUE(window.rendered());
    ASSERT_TRUE(waitForWhite(grabber, 1005, 205));
    auto manager = make();
    const ScreenData screen = readScreen(*manager);
    EXPECT_EQ(screen.screenBounds, (ScreenRect{960, 0, 960, 1080}));
    EXPECT_EQ(screen.image->width(), 960);
    EXPECT_EQ(screen.image->height(), 1080);
    EXPECT_EQ(screen.extractedText, "Quarterly revenue grew eleven percent");
}

TEST_F(RealScreenTest, AHiddenPanelIsNotReadUntilItMayBeShared) {
    ASSERT_TRUE(desktop.split());
    TextWindow text(env.folder, "text", "Renewal price agreed", 1000, 100);
    TextWindow panel(env.folder, "panel", "Velko private coaching", 1000, 600);
    ASSERT_TRUE(text.rendered() && panel.rendered());
    ASSERT_TRUE(waitForWhite(grabber, 1005, 105));
    ASSERT_TRUE(waitForWhite(grabber, 1005, 605));
    auto manager = make();
    // "VisibleDuringScreenSharing" off: the panel's frame is kept out.
    hidden = {{990, 590, 900, 200}};
    EXPECT_EQ(readScreen(*manager).extractedText, "Renewal price agreed");
    // On: nothing is kept out.
    hidden.clear();
    EXPECT_EQ(readScreen(*manager).extractedText, "Renewal price agreed\nVelko private coaching");
}

TEST_F(RealScreenTest, ABlankScreenGivesEmptyText) {
    auto manager = make();
    const ScreenData screen = readScreen(*manager);
    EXPECT_EQ(screen.screenBounds, (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(screen.extractedText, "");
}

TEST_F(RealScreenTest, WithNoDisplayThereIsNothingToCapture) {
    setenv("DISPLAY", ":9987", 1);
    EXPECT_TRUE(grabber.monitors().empty());
    auto manager = make();
    const auto capture = manager->captureScreenWithOCR();
    ASSERT_TRUE(env.loop.runUntil([&] { return capture.isReady(); }));
    try {
        capture.result();
        ADD_FAILURE() << "no error";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error.code(), 1004);
    }
}

}  // namespace
}  // namespace velko
