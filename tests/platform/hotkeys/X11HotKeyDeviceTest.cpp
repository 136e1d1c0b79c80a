// GoogleTest goes before X11's headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>
// clang-format off
#include "platform/hotkeys/X11HotKeyDevice.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ManualMainLoop.h"
#include "support/TestServices.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

constexpr KeyCombination kCommandSlash{44, 256};
constexpr KeyCombination kCommandOptionDelete{51, 2304};
constexpr KeyCombination kCommandShiftReturn{36, 768};

// Another client of the test display: it types through XTest, as a user's keyboard would reach
// the server, and may hold key grabs of its own.
class OtherClient {
public:
    // Xvfb refuses a connection now and then; a second try gets through.
    OtherClient() : display_(nullptr, XCloseDisplay) {
        for (int i = 0; i < 3 && !display_; ++i) display_.reset(XOpenDisplay(nullptr));
    }
    bool connected() const { return display_ != nullptr; }

    // Presses the modifiers, taps the key, releases the modifiers.
    void type(const std::vector<KeySym>& modifiers, KeySym key) {
        Display* d = display_.get();
        for (KeySym m : modifiers) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, 0);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, *m), False, 0);
        }
        XSync(d, False);
    }

    void grab(KeySym key, unsigned modifiers) {
        Display* d = display_.get();
        XGrabKey(d, XKeysymToKeycode(d, key), modifiers, DefaultRootWindow(d), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(d, False);
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
};

class X11HotKeyDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::servicesUp()) GTEST_SKIP() << "needs the test display: run through scripts/test";
        ASSERT_TRUE(other.connected());
        ASSERT_EQ(device.installHandler([this](HotKeyID id) { pressed.push_back(id.id); }),
                  hot_key_status::noErr);
    }

    bool awaitPresses(std::size_t count, std::chrono::milliseconds limit = 5s) {
        return loop.runUntil([&] { return pressed.size() >= count; }, limit);
    }

    ManualMainLoop loop;
    X11HotKeyDevice device{loop};
    OtherClient other;
    std::vector<std::uint32_t> pressed;
};

TEST_F(X11HotKeyDeviceTest, PressesOfGrabbedCombinationsArriveOnTheMainLoopWithTheirIds) {
    ASSERT_EQ(device.registerHotKey(kCommandSlash, {1, 1}).status, hot_key_status::noErr);
    ASSERT_EQ(device.registerHotKey(kCommandOptionDelete, {1, 1015}).status, hot_key_status::noErr);
    ASSERT_EQ(device.registerHotKey(kCommandShiftReturn, {1, 4}).status, hot_key_status::noErr);

    other.type({XK_Super_L}, XK_slash);
    other.type({XK_Super_L, XK_Alt_L}, XK_BackSpace);
    other.type({XK_Super_L, XK_Shift_L}, XK_Return);
    other.type({XK_Super_L}, XK_Return);  // not grabbed: ⌘↩ without ⇧
    ASSERT_TRUE(awaitPresses(3));
    loop.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{1, 1015, 4}));
}

TEST_F(X11HotKeyDeviceTest, CapsLockDoesNotStopAHotKey) {
    ASSERT_EQ(device.registerHotKey(kCommandSlash, {1, 1}).status, hot_key_status::noErr);
    other.type({}, XK_Caps_Lock);
    other.type({XK_Super_L}, XK_slash);
    other.type({}, XK_Caps_Lock);
    EXPECT_TRUE(awaitPresses(1));
}

TEST_F(X11HotKeyDeviceTest, ACombinationAnotherProgramHoldsIsRefusedAndAReleasedOneIsQuiet) {
    other.grab(XK_c, Mod4Mask | Mod1Mask);
    EXPECT_EQ(device.registerHotKey({8, 2304}, {1, 1010}).status,
              hot_key_status::eventHotKeyExistsErr);

    const auto slash = device.registerHotKey(kCommandSlash, {1, 1});
    ASSERT_EQ(device.unregisterHotKey(slash.ref), hot_key_status::noErr);
    other.type({XK_Super_L}, XK_slash);
    EXPECT_FALSE(awaitPresses(1, 1s));
}

TEST(X11HotKeyDevice, WithoutADisplayNoPressCanCome) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    ::unsetenv("DISPLAY");
    ManualMainLoop loop;
    X11HotKeyDevice device(loop);
    EXPECT_EQ(device.installHandler([](HotKeyID) {}), hot_key_status::eventInternalErr);
    EXPECT_EQ(device.registerHotKey(kCommandSlash, {1, 1}).status,
              hot_key_status::eventInternalErr);
    if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace velko
