#include "support/qt/QtTestApplication.h"

#include <QApplication>
#include <cstdlib>

namespace velko::test {

void ensureQtApplication() {
    if (QApplication::instance()) return;
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "velko_views_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace velko::test
