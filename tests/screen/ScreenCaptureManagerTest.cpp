#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/screen/TestScreenGrabber.h"
#include "platform/screen/TestTextRecognizer.h"
#include "screen/BitmapScreenImage.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureManager.h"
#include "support/TestEnvironment.h"
#include "support/WorkGate.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

struct CountingDelegate final : ScreenCaptureDelegate {
    int captures = 0;
    void didCaptureScreen(const std::shared_ptr<const ScreenImage>&) override { ++captures; }
};

struct RecordingTiming final : PipelineTiming {
    std::mutex mutex;
    int started = 0;
    int ended = 0;
    void startTiming(std::string_view, const std::string&) override {
        std::lock_guard lock(mutex);
        ++started;
    }
    void endTiming(std::string_view, const std::string&) override {
        std::lock_guard lock(mutex);
        ++ended;
    }
};

ConversationSegment spoken(std::string text, std::string speaker, WallTime at) {
    ConversationSegment segment;
    segment.text = std::move(text);
    segment.speaker = std::move(speaker);
    segment.timestamp = at;
    return segment;
}

class ScreenCaptureManagerTest : public ::testing::Test {
protected:
    ScreenCaptureManagerTest() {
        // Two monitors side by side; the second is the primary one.
        grabber.setMonitors({{"left", {0, 0, 40, 30}, false}, {"right", {40, 0, 40, 30}, true}});
        ScreenBitmap desktop(80, 30, 255);
        desktop.fill({40, 0, 40, 30}, 10, 20, 30);
        grabber.setDesktop(desktop);
    }

    std::unique_ptr<ScreenCaptureManager> make() {
        return std::make_unique<ScreenCaptureManager>(ScreenCaptureManager::Dependencies{
            env.loop, env.pool, grabber, recognizer, errors, timing,
            [this] {
                if (test::WorkGate* gate = holdGrab.exchange(nullptr)) gate->pass();
                return canRecord.load();
            },
            [this] { return hidden; }, topics,
            [this] {
                if (!signedIn) throw std::runtime_error("No authenticated user");
                return segments;
            }});
    }

    // A manager whose loop has captured the screen while "the annual pricing plan" was said,
    // with its analysis of the two under way or done.
    std::unique_ptr<ScreenCaptureManager> makeRelatingTheScreen() {
        segments = {
            spoken("the annual pricing plan", "Participant", env.loop.clock().wallNow() - 5s)};
        recognizer.setLines({"Pricing plan annual cost"});
        auto manager = make();
        settle();
        manager->startCapture();
        tick(250ms);
        return manager;
    }

    template <class T>
    T await(const Future<T>& future) {
        EXPECT_TRUE(env.loop.runUntil([&] { return future.isReady(); }));
        return future.result();
    }

    // Lets the pool's work finish and come back to the main loop.
    void settle() {
        env.loop.runUntil([] { return false; }, 100ms);
    }

    // Advances the virtual clock by `step`, then settles.
    void tick(Duration step) {
        env.loop.advance(step);
        settle();
    }

    test::TestEnvironment env;
    TestScreenGrabber grabber;
    TestTextRecognizer recognizer;
    ErrorManager errors{env.loop};
    RecordingTiming timing;
    std::atomic<bool> canRecord = true;  // read by the captures on the pool
    // When set, the next capture asking for the permission waits at this gate.
    std::atomic<test::WorkGate*> holdGrab{nullptr};
    bool signedIn = true;
    std::vector<ScreenRect> hidden;
    std::vector<ConversationSegment> segments;
    Published<std::vector<std::string>> topics{{}, env.loop};
};

TEST_F(ScreenCaptureManagerTest, TheOCRCaptureReadsTheMainMonitorWithItsBounds) {
    recognizer.setLines({"  Invoice 42 ", "", "Due Friday"});
    hidden = {{45, 5, 10, 10}};  // a panel kept out of captures, in global coordinates
    auto manager = make();
    const ScreenData screen = await(manager->captureScreenWithOCR());
    EXPECT_EQ(screen.screenBounds, (ScreenRect{40, 0, 40, 30}));
    EXPECT_EQ(screen.image->width(), 40);
    EXPECT_EQ(screen.extractedText, "Invoice 42\nDue Friday");
    const ScreenBitmap read = recognizer.lastBitmap();
    EXPECT_EQ(read.rgb[0], 10);  // the right monitor's pixels, not the left one's white
    const std::size_t masked = (std::size_t(7) * 40 + 7) * 3;
    EXPECT_EQ(read.rgb[masked], 0);
    EXPECT_FALSE(manager->latestScreenData().get());  // published nowhere
    // The text itself stays out of the log: it may hold passwords.
    EXPECT_TRUE(env.log.contains("OCR complete. Extracted text length: 21"));
    EXPECT_FALSE(env.log.contains("Invoice"));
}

TEST_F(ScreenCaptureManagerTest, ABlankScreenGivesEmptyTextAndNoSample) {
    auto manager = make();
    const ScreenData screen = await(manager->captureScreenWithOCR());
    ASSERT_TRUE(screen.extractedText);
    EXPECT_EQ(*screen.extractedText, "");
    EXPECT_TRUE(env.log.contains("✅ [SCREEN CAPTURE] OCR complete. Extracted text length: 0"));
    EXPECT_FALSE(env.log.contains("Sample text"));
}

TEST_F(ScreenCaptureManagerTest, WithoutADisplayTheCapturesFailAsTheirCallersExpect) {
    grabber.setMonitors({});
    auto manager = make();
    EXPECT_FALSE(await(manager->captureScreenForSpotlight()));
    EXPECT_TRUE(env.log.contains(
        "⚠️ [SCREEN CAPTURE] SpotlightSearchView capture failed - no main screen"));
    try {
        await(manager->captureScreenWithOCR());
        ADD_FAILURE() << "no error";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error.code(), 1004);
        EXPECT_STREQ(error.what(), "No displays available for capture");
    }
    canRecord = false;  // the permission's probe finds no display either
    manager->startCapture();
    env.loop.runUntilIdle();
    EXPECT_EQ(env.log.count("[ScreenCapture:1001]"), 1u);
    EXPECT_FALSE(manager->isCapturing());
    EXPECT_EQ(errors.recentErrors().size(), 1u);
}

// Each road asks for the permission before it reads a pixel; refused, it takes its own road of a
// failed capture.
TEST_F(ScreenCaptureManagerTest, ARefusedPermissionFailsEveryCaptureRoadBeforeAnyPixelIsRead) {
    struct Road {
        const char* name;
        // Tries the capture with the permission refused; answers what its caller got.
        std::function<std::string(ScreenCaptureManager&)> capture;
        std::string expected;
    };
    const std::vector<Road> roads{
        {"ask panel",
         [&](ScreenCaptureManager& manager) {
             return await(manager.captureScreenForSpotlight()) ? "a capture" : "nothing";
         },
         "nothing"},
        {"capture with text",
         [&](ScreenCaptureManager& manager) -> std::string {
             try {
                 await(manager.captureScreenWithOCR());
                 return "a capture";
             } catch (const ScreenCaptureError& error) {
                 return std::to_string(error.code()) + " " + error.what();
             }
         },
         "1001 Screen recording permission not granted"},
        {"loop start",
         [&](ScreenCaptureManager& manager) {
             manager.startCapture();
             return manager.isCapturing() ? "capturing" : "idle";
         },
         "idle"},
        {"loop capture after the permission was taken back",
         [&](ScreenCaptureManager& manager) {
             canRecord = true;
             manager.startCapture();
             canRecord = false;
             tick(250ms);
             return manager.latestScreenData().get() ? "a capture" : "nothing";
         },
         "nothing"},
    };
    const std::vector<std::string> lines{
        "⚠️ [SCREEN CAPTURE] SpotlightSearchView capture failed: Screen recording permission not "
        "granted",
        "[ScreenCapture:1001]",
        "❌ [SCREEN CAPTURE] Real capture failed: Screen recording permission not granted"};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        canRecord = false;
        auto manager = make();
        auto delegate = std::make_shared<CountingDelegate>();
        manager->setDelegate(delegate);
        EXPECT_EQ(road.capture(*manager), road.expected);
        EXPECT_EQ(delegate->captures, 0);
    }
    EXPECT_EQ(grabber.grabCount(), 0);
    for (const auto& line : lines) EXPECT_TRUE(env.log.contains(line)) << line;
}

TEST_F(ScreenCaptureManagerTest, TheLoopCapturesAtMostEveryQuarterSecond) {
    auto manager = make();
    auto delegate = std::make_shared<CountingDelegate>();
    manager->setDelegate(delegate);
    manager->startCapture();
    manager->startCapture();  // a second start changes nothing
    EXPECT_EQ(env.loop.pendingTimerCount(), 1u);
    tick(250ms);
    EXPECT_EQ(delegate->captures, 1);
    ASSERT_TRUE(manager->latestScreenData().get());
    EXPECT_EQ(manager->latestScreenData().get()->screenBounds, (ScreenRect{40, 0, 40, 30}));
    // A firing 0.1 s after a capture is dropped, not made up.
    env.loop.virtualClock().advance(100ms);
    manager->captureIfDue();
    settle();
    EXPECT_EQ(delegate->captures, 1);
    manager->stopCapture();
    manager->stopCapture();
    EXPECT_FALSE(manager->isCapturing());
    tick(1s);
    EXPECT_EQ(delegate->captures, 1);
}

TEST_F(ScreenCaptureManagerTest, AFailedLoopCaptureReachesNoDelegateAndPublishesNothing) {
    grabber.failGrabsWith("BadMatch");
    auto manager = make();
    auto delegate = std::make_shared<CountingDelegate>();
    manager->setDelegate(delegate);
    manager->startCapture();
    tick(250ms);
    EXPECT_EQ(delegate->captures, 0);
    EXPECT_FALSE(manager->latestScreenData().get());
    EXPECT_TRUE(env.log.contains("❌ [SCREEN CAPTURE] Real capture failed: BadMatch"));
    // A delegate that has gone is skipped.
    grabber.failGrabsWith(std::nullopt);
    delegate.reset();
    tick(250ms);
    EXPECT_TRUE(manager->latestScreenData().get());
}

TEST_F(ScreenCaptureManagerTest, TheBufferHoldsTheLastTwoMinutesInTimeOrderUntilTheUserLeaves) {
    const WallTime now = env.loop.clock().wallNow();
    // Weight order, as the memory hands them: not time order.
    segments = {spoken("pricing plan annual", "Participant", now - 10s),
                spoken("too old", "Dana", now - 200s), spoken("hello there", "You", now - 60s)};
    topics.set({"Pricing", "Integration"});
    auto manager = make();
    ASSERT_TRUE(
        env.loop.runUntil([&] { return manager->makeScreenConversationMetadata().has_value(); }));
    const auto metadata = *manager->makeScreenConversationMetadata();
    ASSERT_EQ(metadata.recentSegments.size(), 2u);
    EXPECT_EQ(metadata.recentSegments[0].text, "hello there");
    EXPECT_EQ(metadata.participants.size(), 2u);
    EXPECT_EQ(metadata.currentTopic, "Pricing");
    manager->clearConversationContext();
    EXPECT_FALSE(manager->makeScreenConversationMetadata());
    // Nobody signed in: a refresh leaves it empty.
    signedIn = false;
    topics.set({});
    settle();
    EXPECT_FALSE(manager->makeScreenConversationMetadata());
}

TEST_F(ScreenCaptureManagerTest, TheLoopAnalysisRelatesTheScreenToTheConversationOnce) {
    auto manager = makeRelatingTheScreen();
    ASSERT_TRUE(
        env.loop.runUntil([&] { return manager->screenConversationContext().get().has_value(); }));
    const auto context = *manager->screenConversationContext().get();
    EXPECT_EQ(context.insights.size(), 1u);
    EXPECT_DOUBLE_EQ(context.connections.at(0).connectionStrength, 0.6);
    EXPECT_FALSE(manager->isAnalyzingScreenContext().get());
    // The same capture again is not read again, but counts.
    manager->stopCapture();
    const int reads = recognizer.callCount();
    manager->analyzeScreenConversationContext(*manager->latestScreenData().get());
    env.loop.runUntilIdle();
    EXPECT_EQ(recognizer.callCount(), reads);
    EXPECT_TRUE(env.log.contains("📱 [SCREEN CAPTURE] No significant screen change detected"));
    EXPECT_EQ(manager->screenContextMetrics().totalAnalyses, 2);
    EXPECT_EQ(timing.ended, 2);
}

// What a manager shows of the user's screen and conversation.
std::string shownState(ScreenCaptureManager& manager) {
    const auto latest = manager.latestScreenData().get();
    return std::string("capture ") + (latest ? latest->screenHash() : "none") + ", context " +
           (manager.screenConversationContext().get() ? "some" : "none") + ", analysing " +
           (manager.isAnalyzingScreenContext().get() ? "yes" : "no") + ", conversation " +
           (manager.makeScreenConversationMetadata() ? "some" : "none");
}

// The user left: the last capture with the conversation around it and its analysis go, as a
// fresh manager has none, whatever capture or analysis was still under way; and the screen they
// left is read again for whoever comes next.
TEST_F(ScreenCaptureManagerTest, ClearingLeavesTheManagerAsFreshWhateverWasUnderWay) {
    struct Case {
        const char* name;
        std::function<void(ScreenCaptureManager&, test::WorkGate&)> leave;
    };
    const Case cases[] = {
        {"nothing under way", [](ScreenCaptureManager&, test::WorkGate&) {}},
        {"a capture of the loop",
         [this](ScreenCaptureManager& manager, test::WorkGate& gate) {
             manager.startCapture();
             holdGrab = &gate;
             tick(250ms);
             manager.stopCapture();
             gate.waitForArrivals(1);
         }},
        {"a capture of the ask panel",
         [](ScreenCaptureManager& manager, test::WorkGate&) {
             (void)manager.captureScreenForSpotlight();
         }},
        {"an analysis of a later capture",
         [](ScreenCaptureManager& manager, test::WorkGate&) {
             ScreenData later = *manager.latestScreenData().get();
             later.timestamp += 1s;
             manager.analyzeScreenConversationContext(later);
             EXPECT_TRUE(manager.isAnalyzingScreenContext().get());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signedIn = true;
        auto manager = makeRelatingTheScreen();
        ASSERT_TRUE(env.loop.runUntil(
            [&] { return manager->screenConversationContext().get().has_value(); }));
        manager->stopCapture();
        settle();
        const ScreenData left = *manager->latestScreenData().get();
        test::WorkGate gate;
        c.leave(*manager, gate);

        // The memory has forgotten the user by then.
        signedIn = false;
        manager->clearConversationContext();
        gate.open();
        tick(1s);
        const auto fresh = make();
        settle();
        EXPECT_EQ(shownState(*manager), shownState(*fresh));

        const int reads = recognizer.callCount();
        manager->analyzeScreenConversationContext(left);
        env.loop.runUntilIdle();
        EXPECT_EQ(recognizer.callCount(), reads + 1);
    }
}

}  // namespace
}  // namespace velko
