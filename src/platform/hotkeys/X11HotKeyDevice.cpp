#include "platform/hotkeys/X11HotKeyDevice.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/hotkeys/AnsiKeys.h"

namespace velko {

namespace {

constexpr unsigned kCommand = 256;
constexpr unsigned kShift = 512;
constexpr unsigned kOption = 2048;
constexpr unsigned kControl = 4096;
constexpr unsigned kTestedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// ⌘ is Super, ⌥ is Alt.
unsigned x11Modifiers(std::uint32_t mask) {
    unsigned x = 0;
    if (mask & kCommand) x |= Mod4Mask;
    if (mask & kShift) x |= ShiftMask;
    if (mask & kOption) x |= Mod1Mask;
    if (mask & kControl) x |= ControlMask;
    return x;
}

// The modifier bit NumLock sets on this server (Mod2 almost everywhere).
unsigned numLockMask(Display* display) {
    unsigned mask = 0;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return Mod2Mask;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (numLock && map->modifiermap[modifier * map->max_keypermod + k] == numLock) {
                mask = 1U << modifier;
            }
        }
    }
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

// X errors of this device's connection are caught here while it grabs; errors of other
// connections go on to whichever handler was there before.
Display* gTrappedDisplay = nullptr;
int gTrappedError = 0;
XErrorHandler gPreviousHandler = nullptr;

int trapError(Display* display, XErrorEvent* event) {
    if (display == gTrappedDisplay) {
        if (!gTrappedError) gTrappedError = event->error_code;
        return 0;
    }
    return gPreviousHandler ? gPreviousHandler(display, event) : 0;
}

// Runs `calls` with the trap set and the server's answers awaited; the first error, or 0.
template <class Calls>
int trapped(Display* display, Calls calls) {
    gTrappedDisplay = display;
    gTrappedError = 0;
    gPreviousHandler = XSetErrorHandler(trapError);
    calls();
    XSync(display, False);
    XSetErrorHandler(gPreviousHandler);
    gTrappedDisplay = nullptr;
    return gTrappedError;
}

// The test desktop's Xvfb refuses about one connection in twenty-five at random; a second try
// gets through.
Display* openDisplay(const char* name) {
    constexpr int attempts = 3;
    for (int i = 0; i < attempts; ++i) {
        if (Display* display = XOpenDisplay(name)) return display;
    }
    return nullptr;
}

// A server that goes away must not end Velko: Xlib's exit is replaced by a mark.
void markLost(Display*, void* lost) {
    *static_cast<bool*>(lost) = true;
}

}  // namespace

// The X connection, its grabs and the thread that waits for it. The thread only polls the
// connection's socket; the main loop reads it.
struct X11HotKeyDevice::Connection {
    struct Grab {
        KeyCode keycode;
        unsigned modifiers;
        HotKeyID id;
    };

    Display* display = nullptr;
    bool lost = false;
    unsigned numLock = Mod2Mask;
    PressHandler handler;
    std::map<Ref, Grab> grabs;
    Ref nextRef = 1;
    // Keys of our grabs that acted, or were down when grabbed, and are not released since: a
    // press of one is its auto-repeat. The core release of such a key often goes to another
    // client (the key was down before our grab, or was pressed while another of our grabs was
    // active and outlived it), so while a key is held we also watch raw releases, which every
    // client that asks gets, whoever holds the keyboard, in order with the core events. Only
    // then: each key typed anywhere on the desktop would wake the main loop.
    std::set<KeyCode> held;
    // Held keys found up by the keymap query of the request with this serial: their release came
    // before our raw releases were watched, so their hold ends before the first event that the
    // server sent after that query.
    std::map<KeyCode, unsigned long> upBefore;
    int inputOpcode = 0;    // XInput's major opcode; 0 where it has no raw events to give
    bool watching = false;  // raw releases are selected on the root window

    int wake = -1;  // an eventfd that ends the wait
    std::thread waiter;
    std::mutex mutex;
    std::condition_variable read;
    bool stopping = false;
    bool readPending = false;

    ~Connection() { close(); }

    void close() {
        if (waiter.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            read.notify_all();
            const std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
            waiter.join();
        }
        if (wake >= 0) ::close(wake);
        wake = -1;
        // A lost connection is left as it is: closing it would talk to the dead server.
        if (display && !lost) XCloseDisplay(display);
        display = nullptr;
    }

    std::array<unsigned, 4> variants(unsigned modifiers) const {
        return {modifiers, modifiers | LockMask, modifiers | numLock,
                modifiers | LockMask | numLock};
    }

    void ungrab(const Grab& grab) {
        const Window root = DefaultRootWindow(display);
        for (unsigned mods : variants(grab.modifiers))
            XUngrabKey(display, grab.keycode, mods, root);
    }

    // Whether the server gives raw events to every client that selects them, even during a
    // grab: XInput 2.1 and later.
    void findRawReleases() {
        int event = 0;
        int error = 0;
        int major = 2;
        int minor = 1;
        if (!XQueryExtension(display, "XInputExtension", &inputOpcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != Success || major * 10 + minor < 21) {
            inputOpcode = 0;
        }
    }

    // Raw key releases of every keyboard device: the slaves', since the master's are withheld
    // while a grab is active (a key released twice is no harm). Auto-repeat makes no raw events,
    // with or without detectable auto-repeat.
    void watchReleases(bool on) {
        std::array<unsigned char, XIMaskLen(XI_RawKeyRelease)> mask{};
        if (on) XISetMask(mask.data(), XI_RawKeyRelease);
        XIEventMask selection{XIAllDevices, static_cast<int>(mask.size()), mask.data()};
        XISelectEvents(display, DefaultRootWindow(display), &selection, 1);
        watching = on;
    }

    bool isDown(KeyCode keycode) {
        std::array<char, 32> keys{};
        XQueryKeymap(display, keys.data());
        return keys[keycode / 8] & (1 << (keycode % 8));
    }

    // A press of `keycode` is a repeat until its release. The release may have come before the
    // server had our selection (the main loop reads late, or the key is being let go as it acts):
    // the keymap, asked after the selection, tells. It is asked at the end of the queue, so a key
    // found up ends its hold there, after the queued events that came before.
    void hold(KeyCode keycode) {
        held.insert(keycode);
        if (!inputOpcode) return;
        if (!watching) watchReleases(true);
        const unsigned long query = NextRequest(display);
        if (isDown(keycode)) {
            upBefore.erase(keycode);
        } else {
            upBefore[keycode] = query;
        }
    }

    void release(KeyCode keycode) {
        held.erase(keycode);
        upBefore.erase(keycode);
    }

    // Ends the holds of keys found up by queries that the server answered before it sent the
    // event of `serial`.
    void endHoldsFoundUpBefore(unsigned long serial) {
        for (auto it = upBefore.begin(); it != upBefore.end();) {
            if (serial < it->second) {
                ++it;
                continue;
            }
            held.erase(it->first);
            it = upBefore.erase(it);
        }
    }

    // The key a raw release lets go of, or 0.
    KeyCode rawRelease(XEvent& event) const {
        if (!inputOpcode || event.type != GenericEvent || event.xcookie.extension != inputOpcode ||
            !XGetEventData(display, &event.xcookie)) {
            return 0;
        }
        KeyCode keycode = 0;
        if (event.xcookie.evtype == XI_RawKeyRelease) {
            keycode = static_cast<KeyCode>(static_cast<XIRawEvent*>(event.xcookie.data)->detail);
        }
        XFreeEventData(display, &event.xcookie);
        return keycode;
    }

    // Main loop: every queued event, first presses of our grabs handed on. Detectable
    // auto-repeat keeps a held key's repeats from coming as release and press pairs, so every
    // release, core or raw, ends a hold. Raw releases are watched no longer than a key is held.
    void drain() {
        while (display && !lost && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            endHoldsFoundUpBefore(event.xany.serial);
            if (const KeyCode released = rawRelease(event)) release(released);
            const auto keycode = static_cast<KeyCode>(event.xkey.keycode);
            if (event.type == KeyRelease) release(keycode);
            if (event.type != KeyPress || held.contains(keycode)) continue;
            const unsigned state = event.xkey.state & kTestedModifiers;
            for (const auto& [ref, grab] : grabs) {
                if (grab.keycode == keycode && grab.modifiers == state && handler) {
                    hold(keycode);
                    handler(grab.id);
                    break;
                }
            }
        }
        if (!display || lost) return;
        // Every event sent before the last query is read.
        endHoldsFoundUpBefore(NextRequest(display));
        if (watching && held.empty()) {
            watchReleases(false);
            XFlush(display);
        }
    }

    // A key that is down when we grab it was pressed for something else (the hot key that
    // started an automation run, whose end grabs the keys again): its repeats are not a press.
    // Only its raw release can end that hold, as the core one goes elsewhere: without raw
    // releases the key is left free, else it would swallow its next real press.
    void noteIfDown(KeyCode keycode) {
        if (inputOpcode && isDown(keycode)) hold(keycode);
    }

    // The waiting thread: each time the socket has something to read, the main loop reads it,
    // and the thread waits for that before it polls again.
    void waitForEvents(const std::weak_ptr<Connection>& self, MainLoop& loop, int socket) {
        for (;;) {
            std::array<pollfd, 2> fds{{{socket, POLLIN, 0}, {wake, POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLHUP | POLLERR)) return;
            {
                std::lock_guard lock(mutex);
                readPending = true;
            }
            loop.post([self] {
                const auto alive = self.lock();
                if (!alive) return;
                alive->drain();
                {
                    std::lock_guard lock(alive->mutex);
                    alive->readPending = false;
                }
                alive->read.notify_all();
            });
            std::unique_lock lock(mutex);
            read.wait(lock, [this] { return stopping || !readPending; });
            if (stopping) return;
        }
    }
};

X11HotKeyDevice::X11HotKeyDevice(MainLoop& loop) : loop_(loop) {}

X11HotKeyDevice::~X11HotKeyDevice() {
    removeHandler();
}

int X11HotKeyDevice::installHandler(PressHandler handler) {
    if (connection_) {
        connection_->handler = std::move(handler);
        return hot_key_status::noErr;
    }
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return hot_key_status::eventInternalErr;
    auto connection = std::make_shared<Connection>();
    connection->display = openDisplay(name);
    if (!connection->display) return hot_key_status::eventInternalErr;
    XSetIOErrorExitHandler(connection->display, markLost, &connection->lost);
    connection->findRawReleases();
    // A held key must not come as release and press pairs: every release ends a hold.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(connection->display, True, &detectable);
    connection->numLock = numLockMask(connection->display);
    connection->handler = std::move(handler);
    connection->wake = ::eventfd(0, EFD_CLOEXEC);
    connection->waiter = std::thread(
        [c = connection.get(), self = std::weak_ptr<Connection>(connection), &loop = loop_,
         socket = ConnectionNumber(connection->display)] { c->waitForEvents(self, loop, socket); });
    connection_ = std::move(connection);
    return hot_key_status::noErr;
}

int X11HotKeyDevice::removeHandler() {
    if (!connection_) return hot_key_status::noErr;
    // Grabs end with the connection.
    connection_->close();
    connection_.reset();
    return hot_key_status::noErr;
}

// Reading the answers to a grab or an ungrab may have queued presses and releases that the socket
// no longer announces.
void X11HotKeyDevice::drainLater() {
    loop_.post([weak = std::weak_ptr<Connection>(connection_)] {
        if (const auto alive = weak.lock()) alive->drain();
    });
}

HotKeyDevice::Registration X11HotKeyDevice::registerHotKey(KeyCombination keys, HotKeyID id) {
    if (!connection_ || connection_->lost) return {hot_key_status::eventInternalErr, 0};
    Display* display = connection_->display;
    const std::string name = ansiKeyName(keys.keyCode);
    const KeySym symbol = name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
    const KeyCode keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (!keycode) return {hot_key_status::eventHotKeyInvalidErr, 0};
    const Connection::Grab grab{keycode, x11Modifiers(keys.modifiers), id};
    const Window root = DefaultRootWindow(display);
    const int error = trapped(display, [&] {
        for (unsigned mods : connection_->variants(grab.modifiers)) {
            XGrabKey(display, keycode, mods, root, False, GrabModeAsync, GrabModeAsync);
        }
    });
    drainLater();
    if (error == BadAccess) {
        // Another program holds it: the variants we did get go back.
        trapped(display, [&] { connection_->ungrab(grab); });
        return {hot_key_status::eventHotKeyExistsErr, 0};
    }
    if (error) return {hot_key_status::eventHotKeyInvalidErr, 0};
    const Ref ref = connection_->nextRef++;
    connection_->grabs.emplace(ref, grab);
    connection_->noteIfDown(keycode);
    return {hot_key_status::noErr, ref};
}

int X11HotKeyDevice::unregisterHotKey(Ref ref) {
    if (!connection_) return hot_key_status::eventHotKeyInvalidErr;
    const auto it = connection_->grabs.find(ref);
    if (it == connection_->grabs.end()) return hot_key_status::eventHotKeyInvalidErr;
    if (!connection_->lost) {
        trapped(connection_->display, [&] { connection_->ungrab(it->second); });
        drainLater();
    }
    connection_->grabs.erase(it);
    return hot_key_status::noErr;
}

}  // namespace velko
