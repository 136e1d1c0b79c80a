#pragma once

#include "app/views/SettingsWindowOwner.h"
#include "support/qt/QtTestApplication.h"

namespace velko::test {

// The tests of the folder share one X screen and run side by side: windows that need no real
// click are shown off the screen, so that they never cover one that does.
inline void showSettingsWindowAside(SettingsWindowOwner& owner) {
    owner.show();
    owner.window()->move(-1000, 0);
    processQtEventsUntil([&owner] { return owner.window()->isVisible(); });
}

}  // namespace velko::test
