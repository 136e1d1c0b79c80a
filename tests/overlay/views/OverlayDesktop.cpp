/*
 * Starts a private Xvfb display with the xcompmgr compositor, points this process's DISPLAY at it,
 * and inspects and drives windows through its own Xlib connection, as another client would. The
 * constructor picks a free display number. It then waits in turn for the server's socket, a
 * working connection and the compositor's selection owner, and sets the first screen. useScreen
 * swaps the RandR monitor and, once a QApplication exists, waits until Qt reports the new
 * geometry. Coordinates pass between Qt's logical points and X pixels through scale_, and settle
 * and settleFor run Qt's event loop while waiting.
 */
#include "OverlayDesktop.h"

#include "support/RealTimeLimit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// Xlib's macros (None, Bool, Status) come after Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velko::test {

namespace {

namespace fs = std::filesystem;

// connection_ is held as void* in the header; this restores the Xlib type for each call.
Display* dpy(void* connection) {
    return static_cast<Display*>(connection);
}

// Polls every 10 ms without running Qt's loop. The condition is checked before the clock, so a
// condition that already holds returns true even with a limit of 0.
bool waitUntil(FunctionRef<bool()> condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QThread::msleep(10);
    }
    return true;
}

// Each round lets Qt handle events for up to 20 ms, then sleeps 5 ms, so windows and timers move
// on while the condition is polled.
bool runQtUntil(FunctionRef<bool()> condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace

OverlayDesktop& OverlayDesktop::instance() {
    // Stopped at exit, so that no display outlives the test (it holds the test's output open).
    // The QApplication is never destroyed and makes no X requests by then.
    static OverlayDesktop desktop;
    return desktop;
}

// instance() comes first so that DISPLAY names the private display before QApplication connects.
// argc and argv are static because QApplication needs them to stay valid for its whole life.
void OverlayDesktop::ensureApplication() {
    instance();
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "velko_overlay_views_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

OverlayDesktop::OverlayDesktop() {
    // A missing, non-numeric, zero or negative factor leaves the scale at 1.
    if (const char* factor = std::getenv("QT_SCALE_FACTOR")) scale_ = std::atof(factor);
    if (scale_ <= 0) scale_ = 1;
    // Starts from a number in 300..699 taken from the pid, then skips any number whose lock file
    // exists; for example, pid 12345 starts at :645.
    int number = 300 + static_cast<int>(::getpid() % 400);
    while (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
    display_ = ":" + std::to_string(number);
    // Room for the largest screen a test chooses; the monitor below is the screen.
    const std::string size = std::to_string(static_cast<int>(1920 * scale_)) + "x" +
                             std::to_string(static_cast<int>(1080 * scale_)) + "x24";
    // At scale 2 the size is "3840x2160x24".
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", display_, "-screen", "0", size, "-nolisten", "tcp"},
        std::vector<std::string>{}, logs_.path() / "xvfb.log");
    if (!waitUntil([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); },
                   10000)) {
        throw std::runtime_error("Xvfb did not start");
    }
    Display* display = nullptr;
    // The connection may be refused while the server is still coming up, so each try opens a new
    // one; the null check below catches a timeout.
    waitUntil([&] { return (display = XOpenDisplay(display_.c_str())) != nullptr; }, 10000);
    if (!display) throw std::runtime_error("cannot open the test display");
    connection_ = display;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    compositor_ = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"},
                                                 std::vector<std::string>{"DISPLAY=" + display_},
                                                 logs_.path() / "xcompmgr.log");
    // The compositor owns the _NET_WM_CM_S0 selection once it manages screen 0.
    const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    if (!waitUntil([&] { return XGetSelectionOwner(display, selection) != None; }, 10000)) {
        throw std::runtime_error("xcompmgr did not start");
    }
    // No QApplication exists yet, so useScreen returns right after xrandr succeeds.
    useScreen(usualScreen);
}

// For 1440 x 900 at scale 2, it deletes the monitor named after the previous screen_, ignoring any
// failure, then sets "velko1440x900" to 2880 x 1800 pixels at 0,0. Only the second command's exit
// status is checked.
void OverlayDesktop::useScreen(QSize points) {
    const int width = qRound(points.width() * scale_);
    const int height = qRound(points.height() * scale_);
    const std::string xrandr = "DISPLAY=" + display_ + " xrandr ";
    // A monitor of a new name each size: Qt keeps the size of a screen whose name it knows.
    const std::string command =
        xrandr + "--delmonitor velko" + std::to_string(screen_.width()) + "x" +
        std::to_string(screen_.height()) + " >/dev/null 2>&1; " + xrandr + "--setmonitor velko" +
        std::to_string(points.width()) + "x" + std::to_string(points.height()) + " " +
        std::to_string(width) + "/254x" + std::to_string(height) + "/286+0+0 screen >/dev/null";
    // The display refuses a connection now and then: each try is a new one.
    if (!waitUntil([&] { return std::system(command.c_str()) == 0; }, 5000)) {
        throw std::runtime_error("cannot set the test screen's size");
    }
    // screen_ changes only after success, so the next call deletes the monitor that really exists
    // and screenshot crops to it.
    screen_ = points;
    if (!QApplication::instance()) return;
    const bool taken = runQtUntil(
        [&] {
            const QScreen* screen = QGuiApplication::primaryScreen();
            return screen && screen->geometry() == QRect(QPoint(0, 0), points);
        },
        std::chrono::milliseconds(10000));
    if (!taken) throw std::runtime_error("the application did not take the new screen");
}

// At scale 2, a window whose origin is at root pixel 860 reports x = 430.
QRect OverlayDesktop::frameOf(unsigned long window) const {
    Display* d = dpy(connection_);
    int x = 0;
    int y = 0;
    Window child = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, window, &attributes);
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return QRect(qRound(x / scale_), qRound(y / scale_), qRound(attributes.width / scale_),
                 qRound(attributes.height / scale_));
}

// XQueryTree lists the root's children from bottom to top. A window that is not a direct child of
// the root counts as not above.
bool OverlayDesktop::isAbove(unsigned long upper, unsigned long lower) const {
    Display* d = dpy(connection_);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    int upperAt = -1;
    int lowerAt = -1;
    for (unsigned int i = 0; i < count; ++i) {  // bottom to top
        if (children[i] == upper) upperAt = static_cast<int>(i);
        if (children[i] == lower) lowerAt = static_cast<int>(i);
    }
    XFree(children);
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

// Screen -1 means the current screen. The press and release of button 1 are flushed, not synced,
// so the call does not wait for the server.
void OverlayDesktop::click(QPoint point) const {
    Display* d = dpy(connection_);
    XTestFakeMotionEvent(d, -1, qRound(point.x() * scale_), qRound(point.y() * scale_), 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
}

unsigned long OverlayDesktop::focusedWindow() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy(connection_), &focus, &revert);
    return focus;
}

// ButtonPressMask lets takeClick see presses. The window is synced as mapped before focusing
// because X refuses focus to a window that is not viewable.
unsigned long OverlayDesktop::openOtherWindow(QRect frame) const {
    Display* d = dpy(connection_);
    const Window window = XCreateSimpleWindow(
        d, DefaultRootWindow(d), qRound(frame.x() * scale_), qRound(frame.y() * scale_),
        static_cast<unsigned>(frame.width() * scale_),
        static_cast<unsigned>(frame.height() * scale_), 0, 0, 0x336699);
    XSelectInput(d, window, ButtonPressMask);
    XMapRaised(d, window);
    XSync(d, False);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    return window;
}

void OverlayDesktop::closeOtherWindow(unsigned long window) const {
    XDestroyWindow(dpy(connection_), window);
    XSync(dpy(connection_), False);
}

// XSync brings every pending event into the queue first. All presses are then drained, so a later
// call returns false until a new click arrives.
bool OverlayDesktop::takeClick(unsigned long window) const {
    Display* d = dpy(connection_);
    XSync(d, False);
    XEvent event;
    bool clicked = false;
    while (XCheckTypedWindowEvent(d, window, ButtonPress, &event)) clicked = true;
    return clicked;
}

// Crops the root window to the current screen in pixels, using ImageMagick's import.
void OverlayDesktop::screenshot(const std::string& file) const {
    const std::string command = "DISPLAY=" + display_ + " import -window root -crop " +
                                std::to_string(qRound(screen_.width() * scale_)) + "x" +
                                std::to_string(qRound(screen_.height() * scale_)) + "+0+0 " + file;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("screenshot failed");
}

// The limit is a safety net on our own code, stretched in instrumented builds; a plain wait of
// settleFor is not.
bool settle(FunctionRef<bool()> condition, int milliseconds) {
    // Only settle's limit passes through realTimeLimit. settleFor's condition never holds, so it
    // always runs for exactly its given time.
    return runQtUntil(condition, realTimeLimit(std::chrono::milliseconds(milliseconds)));
}

void settleFor(int milliseconds) {
    runQtUntil([] { return false; }, std::chrono::milliseconds(milliseconds));
}

// Does the same as OverlayDesktop::ensureApplication, for callers outside the class.
void ensureApplication() {
    OverlayDesktop::instance();
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "velko_overlay_views_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace velko::test
