#pragma once

#include <QApplication>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/qt/WidgetDump.h"

namespace velko::test {

// Text of one shown window of the process lying on the screen over another's, as the window dump
// says it; each pair is said from both windows' side.
inline std::vector<std::string> textOverOtherWindows() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    const std::vector<const QWidget*> all(windows.begin(), windows.end());
    std::vector<std::string> faults;
    for (const QWidget* window : all) {
        for (auto& fault : WidgetDump::faultsAcross(*window, all)) faults.push_back(fault);
    }
    return faults;
}

}  // namespace velko::test
