// The executor's XTest events on the test display, as a window of our own receives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include "platform/Json.h"

#include "AutomationFixture.h"
#include "platform/input/XTestSyntheticInput.h"

// X11 last: its macros (None, Bool, Status) break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velko::automation::test {
namespace {

using nlohmann::json;

// A window over the whole screen that notes every button, motion end and typed character.
class WatchedWindow {
public:
    // A failed XOpenDisplay leaves display_ null and skips every other step. isOpen() reports that
    // case, and the destructor closes only a connection that opened.
    WatchedWindow() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        const int screen = DefaultScreen(display_);
        // The window sits at the root's origin and spans the default screen. So a button event's
        // window-relative x and y equal the root coordinates the executor aims at.
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                      static_cast<unsigned>(DisplayWidth(display_, screen)),
                                      static_cast<unsigned>(DisplayHeight(display_, screen)), 0, 0,
                                      WhitePixel(display_, screen));
        // Pointer motion is not selected, because pointer() queries the final position instead.
        // Exposure is selected only for the mapping wait below.
        XSelectInput(display_, window_,
                     ButtonPressMask | ButtonReleaseMask | KeyPressMask | ExposureMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
        // Mapped and drawn before the first event is sent.
        for (XEvent event; !XCheckTypedWindowEvent(display_, window_, Expose, &event);) {
            // XSync flushes the requests and waits for the server, so each pass lets newly
            // generated events, the Expose among them, arrive before the next check.
            XSync(display_, False);
        }
        // Focus goes to this window so the key presses of the typing case reach it and not
        // whichever window held focus before.
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
    ~WatchedWindow() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    WatchedWindow(const WatchedWindow&) = delete;
    WatchedWindow& operator=(const WatchedWindow&) = delete;

    bool isOpen() const { return display_ != nullptr; }

    // The events received so far: "press 1 960 540", "release 1 960 540", and the typed text.
    std::pair<std::vector<std::string>, std::string> drain() {
        // XSync comes first so that every event the server produced for the actions already sent
        // is queued before XPending is read.
        XSync(display_, False);
        std::vector<std::string> buttons;
        std::string typed;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ButtonPress || event.type == ButtonRelease) {
                buttons.push_back(std::string(event.type == ButtonPress ? "press " : "release ") +
                                  std::to_string(event.xbutton.button) + " " +
                                  std::to_string(event.xbutton.x) + " " +
                                  std::to_string(event.xbutton.y));
            } else if (event.type == KeyPress) {
                char text[8] = {};
                // XLookupString turns each key press into the text it produces under the current
                // modifiers, so the shifted keys of "Hello, World!" come back as capitals and
                // punctuation. std::max turns a negative count into no text.
                const int length = XLookupString(&event.xkey, text, sizeof text, nullptr, nullptr);
                typed.append(text, static_cast<std::size_t>(std::max(length, 0)));
            }
        }
        return {buttons, typed};
    }

    std::pair<int, int> pointer() const {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        // Only the root coordinates are returned. With the window at the origin they agree with
        // the window-relative ones.
        XQueryPointer(display_, window_, &root, &child, &rootX, &rootY, &x, &y, &mask);
        return {rootX, rootY};
    }

private:
    Display* display_;
    Window window_ = 0;
};

TEST(XTestInput, TheWindowReceivesEachActionAtTheScaledPoint) {
    // This test needs a real X server, so without DISPLAY it is skipped rather than failed.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no test display";
    WatchedWindow window;
    ASSERT_TRUE(window.isOpen());
    XTestSyntheticInput input;
    ASSERT_TRUE(input.isAvailable());
    velko::test::TestEnvironment env;
    // The executor is built on the real XTest device with the environment's virtual clock, so its
    // timed pauses pass when the loop advances.
    ComputerActionExecutor executor({input, env.loop.clock(), {}, {}});
    // A frame at the origin, 1920 by 1080, makes each expected point the model point times 1.5 and
    // 1.35. The drag start (10, 20) lands at 15, 27, and (1280, 800) is held to 1919, 1079.
    const auto screen = capturedScreen({0, 0, 1920, 1080});
    const auto perform = [&](const json& action) {
        auto done = env.pool.run([&] { return executor.performComputerAction(action, screen); });
        env.loop.advance(std::chrono::seconds(5));
        done.get();
        return window.drain();
    };
    using Events = std::vector<std::string>;
    struct Case {
        json action;
        std::pair<int, int> pointer;
        Events buttons;
    };
    // Button 1 is left and 3 is right. The drag shows one press at its start and one release at
    // its end. A plain move posts no buttons and only changes where the pointer ends.
    const std::vector<Case> cases = {
        {{{"action", "click"}, {"coordinate", {640, 400}}},
         {960, 540},
         {"press 1 960 540", "release 1 960 540"}},
        {{{"action", "right_click"}, {"coordinate", {100, 700}}},
         {150, 945},
         {"press 3 150 945", "release 3 150 945"}},
        {{{"action", "double_click"}, {"coordinate", {1280, 800}}},
         {1919, 1079},
         {"press 1 1919 1079", "release 1 1919 1079", "press 1 1919 1079", "release 1 1919 1079"}},
        {{{"action", "drag"}, {"startCoordinate", {10, 20}}, {"endCoordinate", {640, 400}}},
         {960, 540},
         {"press 1 15 27", "release 1 960 540"}},
        {{{"action", "mouse_move"}, {"coordinate", {200, 200}}}, {300, 270}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(perform(c.action).first, c.buttons) << c.action.dump();
        EXPECT_EQ(window.pointer(), c.pointer) << c.action.dump();
    }
    // Typed text arrives only as key presses, with no button events among them.
    const auto typed = perform({{"action", "type"}, {"text", "Hello, World!"}});
    EXPECT_EQ(typed.second, "Hello, World!");
    EXPECT_TRUE(typed.first.empty());
}

}  // namespace
}  // namespace velko::automation::test
