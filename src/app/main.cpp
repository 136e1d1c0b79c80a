#include <QApplication>

#include "platform/Log.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/UnixSignals.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velko");
    QApplication::setOrganizationName("Velko");
    QApplication::setQuitOnLastWindowClosed(false);

    velko::QtMainLoop loop;
    velko::MainLoop::setMain(&loop);
    velko::UnixSignals::quitOnTermination();

    velko::Log::line("🎯", "STARTUP", "Velko started");
    const int status = QApplication::exec();
    velko::Log::line("🧹", "STARTUP", "Velko stopped");
    velko::MainLoop::setMain(nullptr);
    return status;
}
