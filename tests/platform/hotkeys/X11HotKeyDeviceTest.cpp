// GoogleTest goes before X11's headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>
// clang-format off
#include "platform/hotkeys/X11HotKeyDevice.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ManualMainLoop.h"
#include "support/TestServices.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

constexpr KeyCombination kCommandSlash{44, 256};
constexpr KeyCombination kCommandOptionDelete{51, 2304};
constexpr KeyCombination kCommandShiftReturn{36, 768};
constexpr KeyCombination kCommandH{4, 256};

// Another client of the test display: it types through XTest, as a user's keyboard would reach
// the server, and may hold key grabs of its own.
class OtherClient {
public:
    // Xvfb refuses a connection now and then; a second try gets through.
    OtherClient() : display_(nullptr, XCloseDisplay) {
        for (int i = 0; i < 3 && !display_; ++i) display_.reset(XOpenDisplay(nullptr));
    }
    bool connected() const { return display_ != nullptr; }

    // The server's core keyboard takes the keymap of the keyboard that sent its last key, and
    // tells every client that has read the keymap (the device, to find its keys) of the new
    // keyboard, which Xlib hands on as a MappingNotify. So the first key typed through XTest on a
    // fresh server reaches every such client once. A tap of Shift sends it before the device
    // connects, so that each test starts from the same server, whatever typed on it before.
    void takeTheKeyboard() { type({}, XK_Shift_L); }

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

    // One key down or up, the others left as they are.
    void key(KeySym key, bool down) {
        Display* d = display_.get();
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), down ? True : False, 0);
        XSync(d, False);
    }

    // Presses the modifiers and the key and keeps them down.
    void hold(const std::vector<KeySym>& modifiers, KeySym key) {
        Display* d = display_.get();
        for (KeySym m : modifiers) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, 0);
        XSync(d, False);
    }

    void release(const std::vector<KeySym>& modifiers, KeySym key) {
        Display* d = display_.get();
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, 0);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, *m), False, 0);
        }
        XSync(d, False);
    }

    // The server's auto-repeat: its delay and interval in milliseconds.
    std::pair<unsigned, unsigned> repeatRate() {
        unsigned delay = 0;
        unsigned interval = 0;
        XkbGetAutoRepeatRate(display_.get(), XkbUseCoreKbd, &delay, &interval);
        return {delay, interval};
    }
    void setRepeatRate(std::pair<unsigned, unsigned> rate) {
        XkbSetAutoRepeatRate(display_.get(), XkbUseCoreKbd, rate.first, rate.second);
        XSync(display_.get(), False);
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
        other.takeTheKeyboard();
        ASSERT_EQ(device.installHandler([this](HotKeyID id) { pressed.push_back(id.id); }),
                  hot_key_status::noErr);
    }

    void TearDown() override {
        if (serverRate) other.setRepeatRate(*serverRate);
    }

    // The server repeats a held key after 100 ms, every 20 ms, until the test ends.
    void shortenRepeat() {
        serverRate = other.repeatRate();
        other.setRepeatRate({100, 20});
    }

    // ⌘H pressed inside ⌘/'s grab, and / released before H: H's release goes to whichever
    // window has the focus. `meanwhile` runs while both are down.
    void pressHInsideSlashsGrab(const std::function<void()>& meanwhile) {
        other.hold({XK_Super_L}, XK_slash);
        other.key(XK_h, true);
        meanwhile();
        other.key(XK_slash, false);
        other.key(XK_h, false);
        other.key(XK_Super_L, false);
    }

    bool awaitPresses(std::size_t count, std::chrono::milliseconds limit = 5s) {
        return loop.runUntil([&] { return pressed.size() >= count; }, limit);
    }

    ManualMainLoop loop;
    X11HotKeyDevice device{loop};
    OtherClient other;
    std::vector<std::uint32_t> pressed;
    std::optional<std::pair<unsigned, unsigned>> serverRate;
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

// A held key repeats after the server's delay; the repeats are not presses. The delay is made
// short for the test, so that holding a key past it takes a moment.
TEST_F(X11HotKeyDeviceTest, AKeyHeldPastTheRepeatDelayIsOnePress) {
    struct Case {
        const char* name;
        KeyCombination keys;
        std::vector<KeySym> modifiers;
        KeySym key;
    };
    const std::vector<Case> cases{
        {"⌘/", kCommandSlash, {XK_Super_L}, XK_slash},
        {"⌘H", kCommandH, {XK_Super_L}, XK_h},
        {"⌘⌥⌫", kCommandOptionDelete, {XK_Super_L, XK_Alt_L}, XK_BackSpace}};
    shortenRepeat();
    std::uint32_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pressed.clear();
        ASSERT_EQ(device.registerHotKey(c.keys, {1, id}).status, hot_key_status::noErr);
        other.hold(c.modifiers, c.key);
        loop.runUntil([] { return false; }, 400ms);  // the delay and some fifteen repeats
        other.release(c.modifiers, c.key);
        loop.runUntil([] { return false; }, 100ms);
        EXPECT_EQ(pressed, std::vector<std::uint32_t>{id});
        // The release ends the hold: the next press counts.
        other.type(c.modifiers, c.key);
        EXPECT_TRUE(awaitPresses(2));
        ++id;
    }
}

// The key that started an automation run may still be down when the run gives the hot keys back:
// a key grabbed while down acts only after its release.
TEST_F(X11HotKeyDeviceTest, AKeyDownWhenGrabbedActsOnlyOnItsNextPress) {
    shortenRepeat();
    other.hold({XK_Super_L}, XK_slash);
    ASSERT_EQ(device.registerHotKey(kCommandSlash, {1, 1}).status, hot_key_status::noErr);
    loop.runUntil([] { return false; }, 400ms);
    other.release({XK_Super_L}, XK_slash);
    loop.runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(pressed.empty());
    other.type({XK_Super_L}, XK_slash);
    EXPECT_TRUE(awaitPresses(1));
}

// A press whose release went to another client (the grab was dropped, the hot keys were
// suspended, or another of our grabs took the press and ended first) never swallows the next real
// press, whenever the main loop gets to read them; a held key still acts once. Each row starts
// from a fresh connection with ⌘/ (1) and ⌘H (2) grabbed, and with a repeat delay that no hold of
// a lost-release row reaches: a repeat would take the grab and bring the release back to us.
TEST_F(X11HotKeyDeviceTest, APressWhoseReleaseWasLostDoesNotSwallowTheNextOne) {
    HotKeyDevice::Ref slash = 0;
    const auto grabSlash = [&] { slash = device.registerHotKey(kCommandSlash, {1, 1}).ref; };
    const auto grab = [&] {
        grabSlash();
        device.registerHotKey(kCommandH, {1, 2});
    };
    // What the hot-key suspension of an automation run does: the handler goes, and every grab
    // with its connection; coming back, the handler and the grabs are made anew.
    const auto suspend = [&] { device.removeHandler(); };
    const auto resume = [&] {
        device.installHandler([this](HotKeyID id) { pressed.push_back(id.id); });
        grab();
    };
    const auto read = [&] { loop.runUntil([] { return false; }, 100ms); };
    const auto down = [&] { other.hold({XK_Super_L}, XK_slash); };
    const auto up = [&] { other.release({XK_Super_L}, XK_slash); };
    const auto tap = [&] { other.type({XK_Super_L}, XK_slash); };

    struct Row {
        const char* name;
        std::function<void()> steps;
        std::vector<std::uint32_t> acts;
    };
    const std::vector<Row> rows{
        {"pressed, grab dropped, released, grabbed again, pressed",
         [&] {
             down();
             read();
             device.unregisterHotKey(slash);
             up();
             read();
             grabSlash();
             tap();
         },
         {1, 1}},
        {"pressed, grab dropped and back while down, released, pressed",
         [&] {
             down();
             read();
             device.unregisterHotKey(slash);
             grabSlash();
             up();
             read();
             tap();
         },
         {1, 1}},
        {"pressed, suspended, released, resumed, pressed",
         [&] {
             down();
             read();
             suspend();
             up();
             resume();
             tap();
         },
         {1, 1}},
        {"pressed, suspended and resumed while down, released, pressed",
         [&] {
             down();
             read();
             suspend();
             resume();
             up();
             read();
             tap();
         },
         {1, 1}},
        {"⌘H pressed inside ⌘/'s grab and released after /, pressed again",
         [&] {
             pressHInsideSlashsGrab(read);
             read();
             other.type({XK_Super_L}, XK_h);
         },
         {1, 2, 2}},
        // ⌘H's hold starts when its press is read, after its release.
        {"stalled loop: ⌘H pressed inside ⌘/'s grab and released after /, then read",
         [&] {
             pressHInsideSlashsGrab([] {});
             read();
             other.type({XK_Super_L}, XK_h);
         },
         {1, 2, 2}},
        {"stalled loop: pressed, released, pressed, released, then read",
         [&] {
             tap();
             tap();
         },
         {1, 1}},
        {"stalled loop: held past the repeat delay, released, pressed, then read",
         [&] {
             other.setRepeatRate({100, 20});
             down();
             // The server repeats on its own clock, while nothing reads.
             std::this_thread::sleep_for(400ms);
             up();
             tap();
         },
         {1, 1}},
    };
    serverRate = other.repeatRate();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        other.setRepeatRate({5000, 20});
        suspend();
        pressed.clear();
        resume();
        row.steps();
        awaitPresses(row.acts.size());
        read();
        EXPECT_EQ(pressed, row.acts);
    }
}

// Raw releases are watched only while a key of ours is held: with none held, typing in another
// window wakes the main loop for nothing, whether nothing was pressed yet or a hold ended on a
// core release, after repeats, or on a release that went to another client. Each row's hot keys
// act as before, and the next press after the typing still acts. A change of keyboard on the
// server is not typing: it wakes the device once, with an event that it reads like any other on
// its connection, and the fixture has the one of a fresh server's first key behind it.
TEST_F(X11HotKeyDeviceTest, TypingWhileNoHotKeyIsHeldWakesNothing) {
    ASSERT_EQ(device.registerHotKey(kCommandSlash, {1, 1}).status, hot_key_status::noErr);
    ASSERT_EQ(device.registerHotKey(kCommandH, {1, 2}).status, hot_key_status::noErr);
    const auto read = [&] { loop.runUntil([] { return false; }, 200ms); };
    struct Row {
        const char* name;
        std::function<void()> steps;
        std::vector<std::uint32_t> acts;
    };
    const std::vector<Row> rows{
        {"nothing pressed", [] {}, {}},
        {"⌘/ tapped", [&] { other.type({XK_Super_L}, XK_slash); }, {1}},
        {"⌘/ held past the repeat delay",
         [&] {
             other.hold({XK_Super_L}, XK_slash);
             loop.runUntil([] { return false; }, 400ms);
             other.release({XK_Super_L}, XK_slash);
         },
         {1}},
        {"⌘H pressed inside ⌘/'s grab and released after /",
         [&] { pressHInsideSlashsGrab(read); },
         {1, 2}},
    };
    shortenRepeat();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pressed.clear();
        row.steps();
        read();
        EXPECT_EQ(pressed, row.acts);
        const auto woken = loop.tasksRun();
        for (const KeySym letter : {XK_t, XK_y, XK_p, XK_i, XK_n, XK_g, XK_space, XK_a, XK_w, XK_a,
                                    XK_y, XK_BackSpace, XK_Return}) {
            other.type({}, letter);
        }
        read();
        EXPECT_EQ(loop.tasksRun(), woken);
        pressed.clear();
        other.type({XK_Super_L}, XK_h);
        EXPECT_TRUE(awaitPresses(1));
    }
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
