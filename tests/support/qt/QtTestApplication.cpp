/*
 * Gives tests a Qt application and real-time event pumping, and clicks widgets through the X
 * server with xdotool. ensureQtApplication makes one QApplication for the process.
 * processQtEventsUntil and processQtEventsFor share one loop that processes events in short rounds
 * until a condition holds or a deadline passes. clickOnScreen takes a PointerLock, a file lock per
 * display that makes processes sharing the screen take turns with the pointer, then moves the
 * pointer until the target's window is under it before clicking.
 */
#include "support/qt/QtTestApplication.h"

#include "support/RealTimeLimit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace velko::test {

void ensureQtApplication() {
    // Only the first call builds the application; later calls return here.
    if (QApplication::instance()) return;
    // The platform is read when QApplication is constructed, so it must be set before the
    // construction below.
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static, because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "velko_views_tests";
    static char* argv[] = {name, nullptr};
    // Never deleted: it lives until the process exits.
    new QApplication(argc, argv);
}

namespace {

bool processQtEventsUntilTime(FunctionRef<bool()> condition,
                              std::chrono::steady_clock::time_point end) {
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // The condition is checked before the deadline, so a condition that already holds answers
        // true even with no time left; each round gives Qt up to 20 ms and then sleeps 5 ms.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

bool processQtEventsUntil(FunctionRef<bool()> condition, std::chrono::milliseconds limit) {
    return processQtEventsUntilTime(condition,
                                    std::chrono::steady_clock::now() + realTimeLimit(limit));
}

void processQtEventsFor(std::chrono::milliseconds duration) {
    // The condition never holds, so this runs until the duration passes; the duration is not
    // stretched.
    processQtEventsUntilTime([] { return false; }, std::chrono::steady_clock::now() + duration);
}

namespace {

// The top-level window under the pointer, as the X server says.
unsigned long windowUnderPointer() {
    // --shell prints one NAME=value line per field; the last WINDOW line read wins, and 0 stands
    // for no answer.
    FILE* pipe = ::popen("xdotool getmouselocation --shell 2>/dev/null", "r");
    if (!pipe) return 0;
    unsigned long window = 0;
    char line[128];
    while (std::fgets(line, sizeof line, pipe)) std::sscanf(line, "WINDOW=%lu", &window);
    ::pclose(pipe);
    return window;
}

}  // namespace

PointerLock::PointerLock() {
    const char* display = std::getenv("DISPLAY");
    // One lock file per display: DISPLAY ":99" gives /tmp/velko-test-pointer:99, and no DISPLAY
    // gives the bare prefix.
    const std::string path = "/tmp/velko-test-pointer" + std::string(display ? display : "");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // flock blocks until the other holder closes its descriptor, which the destructor does; when
    // open fails the process goes on without the lock.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

PointerLock::~PointerLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool clickOnScreen(QWidget& target) {
    const PointerLock lock;
    const QPoint point = target.mapToGlobal(target.rect().center());
    const std::string move =
        "xdotool mousemove " + std::to_string(point.x()) + " " + std::to_string(point.y());
    const unsigned long window = target.window()->winId();
    // The raise and the move are repeated each round, because the window may only come on top
    // after a few rounds of events.
    const bool onTop = processQtEventsUntil([&] {
        target.window()->raise();
        return std::system(move.c_str()) == 0 && windowUnderPointer() == window;
    });
    // Clicks only once the X server reports the target's own window under the pointer.
    if (!onTop || std::system("xdotool click 1") != 0) return false;
    // The press and release reach the window before the pointer is handed on.
    processQtEventsFor(std::chrono::milliseconds(100));
    return true;
}

}  // namespace velko::test
