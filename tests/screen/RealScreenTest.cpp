#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "platform/screen/TesseractRecognizer.h"
#include "platform/screen/X11ScreenGrabber.h"
#include "platform/text/Text.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureManager.h"
#include "support/PrivateDesktop.h"
#include "support/TestEnvironment.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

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

    test::PrivateDesktop desktop;
    test::TestEnvironment env;
    X11ScreenGrabber grabber;
    TesseractRecognizer recognizer{env.loop};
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
    test::TextWindow window(env.folder, "report", "Quarterly revenue grew eleven percent", 1000,
                            200);
    ASSERT_TRUE(window.rendered());
    ASSERT_TRUE(test::waitForWhite(grabber, 1005, 205));
    auto manager = make();
    const ScreenData screen = readScreen(*manager);
    EXPECT_EQ(screen.screenBounds, (ScreenRect{960, 0, 960, 1080}));
    EXPECT_EQ(screen.image->width(), 960);
    EXPECT_EQ(screen.image->height(), 1080);
    EXPECT_EQ(screen.extractedText, "Quarterly revenue grew eleven percent");
}

TEST_F(RealScreenTest, AHiddenPanelIsNotReadUntilItMayBeShared) {
    ASSERT_TRUE(desktop.split());
    test::TextWindow text(env.folder, "text", "Renewal price agreed", 1000, 100);
    test::TextWindow panel(env.folder, "panel", "Velko private coaching", 1000, 600);
    ASSERT_TRUE(text.rendered() && panel.rendered());
    ASSERT_TRUE(test::waitForWhite(grabber, 1005, 105));
    ASSERT_TRUE(test::waitForWhite(grabber, 1005, 605));
    auto manager = make();
    // "VisibleDuringScreenSharing" off: the panel's frame is kept out.
    hidden = {{990, 590, 900, 200}};
    EXPECT_EQ(readScreen(*manager).extractedText, "Renewal price agreed");
    // On: nothing is kept out.
    hidden.clear();
    EXPECT_EQ(readScreen(*manager).extractedText, "Renewal price agreed\nVelko private coaching");
}

// One engine reads the pages of every thread, one at a time, and goes once nothing was read for
// a while; the next page loads it again.
TEST_F(RealScreenTest, OneEngineServesEveryThreadAndGoesWhenIdle) {
    test::TextWindow window(env.folder, "quote", "Renewal price agreed", 100, 100);
    ASSERT_TRUE(window.rendered());
    ASSERT_TRUE(test::waitForWhite(grabber, 105, 105));
    const ScreenBitmap page = grabber.grab({0, 0, 960, 540});
    auto read = [&] {
        std::vector<std::string> lines;
        for (const auto& line : recognizer.recognizeLines(page)) {
            if (!Text::trimmed(line).empty()) lines.push_back(Text::trimmed(line));
        }
        return lines;
    };
    const std::vector<std::string> expected{"Renewal price agreed"};
    EXPECT_FALSE(recognizer.holdsEngine());
    auto first = std::async(std::launch::async, read);
    auto second = std::async(std::launch::async, read);
    EXPECT_EQ(first.get(), expected);
    EXPECT_EQ(second.get(), expected);
    EXPECT_TRUE(recognizer.holdsEngine());

    env.loop.advance(TesseractRecognizer::defaultIdleRelease - 1s);
    EXPECT_TRUE(recognizer.holdsEngine());
    env.loop.advance(1s);
    EXPECT_FALSE(recognizer.holdsEngine());
    EXPECT_EQ(read(), expected);
    EXPECT_TRUE(recognizer.holdsEngine());
}

// System V shared memory this process has attached (an XShm grab's segment shows as /SYSV...).
int attachedSegments() {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/SYSV") != std::string::npos) ++count;
    }
    return count;
}

// A grab's shared memory goes with it, whichever thread grabbed: a pool keeps its threads, and a
// segment kept with each was 8 MB of screen for every thread that ever grabbed.
TEST_F(RealScreenTest, NoThreadKeepsAGrabsSharedMemory) {
    const int before = attachedSegments();
    auto grab = [this] { return grabber.grab({0, 0, 1920, 1080}).width; };
    auto first = std::async(std::launch::async, grab);
    auto second = std::async(std::launch::async, grab);
    EXPECT_EQ(first.get(), 1920);
    EXPECT_EQ(second.get(), 1920);
    EXPECT_EQ(grab(), 1920);
    EXPECT_EQ(attachedSegments(), before);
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
