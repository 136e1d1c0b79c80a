#include "platform/input/XTestSyntheticInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>
#include <vector>

namespace velko {

struct XTestSyntheticInput::Connection {
    Display* display = nullptr;
    bool hasXTest = false;
};

namespace {

// The key and the modifiers that give a keysym on the display's keyboard map.
struct KeyStroke {
    KeyCode code = 0;
    std::vector<KeySym> modifiers;
};

KeySym keysymForCharacter(char32_t c) {
    if (c == U'\n') return XK_Return;
    if (c == U'\t') return XK_Tab;
    // Latin-1 keysyms equal their code points; the rest have Unicode keysyms.
    if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000 | c;
}

std::optional<KeyStroke> strokeFor(Display* display, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return std::nullopt;
    // Levels 1 to 4: none, Shift, the third level's key, both.
    static const std::vector<KeySym> byLevel[] = {
        {}, {XK_Shift_L}, {XK_ISO_Level3_Shift}, {XK_Shift_L, XK_ISO_Level3_Shift}};
    for (unsigned level = 0; level < 4; ++level) {
        if (XkbKeycodeToKeysym(display, code, 0, static_cast<int>(level)) == keysym) {
            return KeyStroke{code, byLevel[level]};
        }
    }
    return std::nullopt;
}

bool sendStroke(Display* display, const KeyStroke& stroke) {
    std::vector<KeyCode> held;
    for (KeySym modifier : stroke.modifiers) {
        const KeyCode code = XKeysymToKeycode(display, modifier);
        if (code == 0) return false;
        held.push_back(code);
    }
    for (KeyCode code : held) XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.code, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

bool clickButton(Display* display, unsigned button, int times) {
    for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

}  // namespace

XTestSyntheticInput::XTestSyntheticInput() : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(nullptr);
    if (connection_->display == nullptr) return;
    int event = 0, error = 0, major = 0, minor = 0;
    connection_->hasXTest =
        XTestQueryExtension(connection_->display, &event, &error, &major, &minor) == True;
}

XTestSyntheticInput::~XTestSyntheticInput() {
    if (connection_->display != nullptr) XCloseDisplay(connection_->display);
}

bool XTestSyntheticInput::isAvailable() {
    return connection_->hasXTest;
}

bool XTestSyntheticInput::moveTo(int x, int y) {
    std::lock_guard lock(mutex_);
    if (!connection_->hasXTest) return false;
    XTestFakeMotionEvent(connection_->display, -1, x, y, CurrentTime);
    XSync(connection_->display, False);
    return true;
}

bool XTestSyntheticInput::setButton(MouseButton button, bool down) {
    std::lock_guard lock(mutex_);
    if (!connection_->hasXTest) return false;
    XTestFakeButtonEvent(connection_->display, button == MouseButton::left ? 1 : 3,
                         down ? True : False, CurrentTime);
    XSync(connection_->display, False);
    return true;
}

bool XTestSyntheticInput::scrollWheel(int down, int right) {
    std::lock_guard lock(mutex_);
    if (!connection_->hasXTest) return false;
    Display* display = connection_->display;
    return clickButton(display, down < 0 ? 4 : 5, down < 0 ? -down : down) &&
           clickButton(display, right < 0 ? 6 : 7, right < 0 ? -right : right);
}

bool XTestSyntheticInput::canType(char32_t character) {
    std::lock_guard lock(mutex_);
    return connection_->hasXTest &&
           strokeFor(connection_->display, keysymForCharacter(character)).has_value();
}

bool XTestSyntheticInput::typeCharacter(char32_t character) {
    std::lock_guard lock(mutex_);
    if (!connection_->hasXTest) return false;
    const auto stroke = strokeFor(connection_->display, keysymForCharacter(character));
    return stroke && sendStroke(connection_->display, *stroke);
}

bool XTestSyntheticInput::pressKey(const std::string& keysymName, bool withControl) {
    std::lock_guard lock(mutex_);
    if (!connection_->hasXTest) return false;
    const KeySym keysym = XStringToKeysym(keysymName.c_str());
    if (keysym == NoSymbol) return false;
    auto stroke = strokeFor(connection_->display, keysym);
    if (!stroke) return false;
    if (withControl) stroke->modifiers.push_back(XK_Control_L);
    return sendStroke(connection_->display, *stroke);
}

}  // namespace velko
