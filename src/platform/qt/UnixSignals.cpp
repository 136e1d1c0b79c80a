#include "platform/qt/UnixSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#include "platform/Log.h"

namespace velko {
namespace {

int gPipe[2] = {-1, -1};

void onSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] auto written = ::write(gPipe[1], &byte, 1);
}

}  // namespace

void UnixSignals::onTermination(std::function<void()> shutDown, std::function<void()> describe) {
    if (gPipe[0] != -1) return;
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log::line("⚠️", "STARTUP", "Could not watch for termination signals");
        return;
    }
    auto* notifier =
        new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(),
                     [shutDown = std::move(shutDown), describe = std::move(describe),
                      started = false]() mutable {
                         char byte = 0;
                         bool terminate = false;
                         while (::read(gPipe[0], &byte, 1) == 1) {
                             if (byte == SIGUSR1) {
                                 if (describe) describe();
                             } else {
                                 terminate = true;
                             }
                         }
                         if (!terminate) return;
                         if (started || !shutDown) {
                             QCoreApplication::quit();
                             return;
                         }
                         started = true;
                         shutDown();
                     });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace velko
