/*
 * Turns Unix signals into calls on the Qt event loop: the handler only writes each signal's number
 * to a non-blocking pipe, and a socket notifier drains the pipe on the GUI thread. SIGUSR1 calls
 * describe; a termination signal calls shutDown once, or quits when none was given. A termination
 * signal after the first one, or after endAtNextSignal, exits inside the handler.
 */
#include "platform/qt/UnixSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/Log.h"

namespace velko {
namespace {

int gPipe[2] = {-1, -1};
// Set by the first termination signal or by endAtNextSignal, and read in the handler, hence
// sig_atomic_t.
volatile std::sig_atomic_t gEndAtOnce = 0;
constexpr std::array watched{SIGINT, SIGTERM, SIGUSR1};
std::array<struct sigaction, watched.size()> gEarlier{};
QSocketNotifier* gNotifier = nullptr;
// A fixed buffer: the handler may touch nothing that could be freed or moved.
std::array<char, 4096> gForcedEndFile{};

void onSignal(int signal) {
    // A request for a description never ends anything.
    if (signal != SIGUSR1) {
        if (gEndAtOnce) {
            if (gForcedEndFile[0] != '\0') ::unlink(gForcedEndFile.data());
            ::_exit(128 + signal);
        }
        gEndAtOnce = 1;
    }
    // A failed write cannot be reported from inside a handler, so its result is dropped.
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] auto written = ::write(gPipe[1], &byte, 1);
}

}  // namespace

void UnixSignals::onTermination(std::function<void()> shutDown, std::function<void()> describe) {
    // A second call keeps the first watch and its callbacks.
    if (gPipe[0] != -1) return;
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log::line("⚠️", "STARTUP", "Could not watch for termination signals");
        return;
    }
    gNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(gNotifier, &QSocketNotifier::activated, QCoreApplication::instance(),
                     [shutDown = std::move(shutDown), describe = std::move(describe)]() mutable {
                         char byte = 0;
                         bool terminate = false;
                         // The read end is non-blocking, so this drains every pending byte and
                         // stops once the pipe is empty.
                         while (::read(gPipe[0], &byte, 1) == 1) {
                             if (byte == SIGUSR1) {
                                 if (describe) describe();
                             } else {
                                 terminate = true;
                             }
                         }
                         if (!terminate) return;
                         if (!shutDown) return QCoreApplication::quit();
                         // shutDown is nulled before it runs, so a later termination byte falls to
                         // quit instead of calling it again.
                         std::exchange(shutDown, nullptr)();
                     });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < watched.size(); ++i) sigaction(watched[i], &action, &gEarlier[i]);
}

void UnixSignals::stopWatching() {
    if (gPipe[0] == -1) return;
    for (std::size_t i = 0; i < watched.size(); ++i) sigaction(watched[i], &gEarlier[i], nullptr);
    delete std::exchange(gNotifier, nullptr);
    for (int& end : gPipe) ::close(std::exchange(end, -1));
    gEndAtOnce = 0;
}

void UnixSignals::endAtNextSignal() {
    gEndAtOnce = 1;
}

void UnixSignals::removeAtForcedEnd(const std::filesystem::path& file) {
    const std::string& text = file.native();
    // A path too long for the buffer is not recorded, which leaves any earlier one in place.
    if (text.size() >= gForcedEndFile.size()) return;
    std::memcpy(gForcedEndFile.data(), text.c_str(), text.size() + 1);
}

}  // namespace velko
