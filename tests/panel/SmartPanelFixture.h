#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "overlay/OverlayFakes.h"
#include "overlay/OverlayNotifications.h"
#include "overlay/OverlayWindowManager.h"
#include "panel/OverlayRootState.h"
#include "platform/ManualMainLoop.h"
#include "support/LogCapture.h"
#include "support/PostLog.h"
#include "support/TemporaryFolder.h"

namespace velko {

// Frames in failure messages as people read them.
inline void PrintTo(const Rect& rect, std::ostream* out) {
    *out << rect.size.width << " x " << rect.size.height << " at (" << rect.origin.x << ", "
         << rect.origin.y << ")";
}

}  // namespace velko

namespace velko::test {

// The overlay's root state on the window manager with panels that behave as windows do, on a
// virtual clock, with every notification of interest recorded as it is posted.
class SmartPanelFixture : public ::testing::Test {
protected:
    SmartPanelFixture() {
        manager.showOverlay();
        loop.runUntilIdle();
        for (const auto& channel : {overlay_notifications::startConversationAnalysis,
                                    overlay_notifications::smartPanelReturnToSingleMode,
                                    overlay_notifications::smartPanelStopAnalyzing}) {
            recorded.record(channel);
        }
        recorded.record(panel_notifications::displaySmartPanelTip);
    }

    // A tip as the system's posters make them.
    TipModel tip(std::string text, std::optional<std::string> source = std::nullopt) {
        TipModel made =
            TipModel::make(std::move(text), TipModel::TipType::suggestion, loop.clock());
        made.source = std::move(source);
        return made;
    }
    void postTip(const TipModel& made) {
        notifications.post(panel_notifications::displaySmartPanelTip, made);
    }
    Rect overlayFrame() const { return manager.overlayWindow()->frame(); }
    size_t count(const std::string& name) const {
        return static_cast<size_t>(std::count(posted.begin(), posted.end(), name));
    }

    // Frames on the 1440 x 900 screen (or `screen`), 12 % of its height below the top, in
    // bottom-left points.
    static Rect underTheToolbar(double width, double height, Size screen = {1440, 900}) {
        return {{(screen.width - width) / 2, screen.height * 0.88 - height}, {width, height}};
    }

    TemporaryFolder folder;
    ManualMainLoop loop;
    LogCapture log;
    NotificationCenter notifications;
    UserDefaults defaults{folder.path() / "settings.json", loop.clock()};
    FakePanelFactory panels;
    ErrorManager errors{loop};
    OverlayWindowManager manager{{loop, notifications, defaults, errors, panels}};
    PostLog recorded{notifications};
    std::vector<std::string>& posted = recorded.posted;
};

}  // namespace velko::test
