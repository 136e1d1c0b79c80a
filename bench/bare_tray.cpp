// The peer of velko's launch: a bare Qt program with a tray icon and nothing else. It ends at
// SIGTERM with status 0, as velko does.
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGTERM, [](int) { _exit(0); });
    QApplication app(argc, argv);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::white);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.show();
    return QApplication::exec();
}
