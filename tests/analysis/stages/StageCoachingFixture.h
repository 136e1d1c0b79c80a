#pragma once

#include <thread>
#include <vector>

#include "analysis/stages/StageFixture.h"
#include "analysis/stages/StageNotifications.h"
#include "model/SmartPanelNotifications.h"

namespace velko::test {

// The stage fixture with the smart panel's side of the bus: every tip posted, and the thread it
// was posted on.
class StageCoachingFixture : public StageFixture {
public:
    StageCoachingFixture() {
        tipObserver = notifications.observeDirect(
            panel_notifications::displaySmartPanelTip, [this](const TipModel& tip) {
                postedTips.write([&](auto& all) { all.push_back(tip); });
                postedOffMain = postedOffMain || !loop.isMainThread();
            });
    }

    std::vector<TipModel> takeTips() {
        return postedTips.write([](auto& all) { return std::exchange(all, {}); });
    }
    std::vector<std::string> takeTipTexts() {
        std::vector<std::string> texts;
        for (const auto& tip : takeTips()) texts.push_back(tip.text);
        return texts;
    }

    Guarded<std::vector<TipModel>> postedTips;
    std::atomic<bool> postedOffMain{false};
    ObserverToken tipObserver;
};

}  // namespace velko::test
