#pragma once

#include <string>

#include "platform/Clock.h"

namespace velko {

// Raised after each accounted call that leaves a user's cost of the day above the limit.
struct CostAlert {
    enum class AlertType {
        dailyLimitApproached,
        weeklyLimitApproached,
        monthlyLimitApproached,
        unusualSpike,
    };

    std::string userId;
    AlertType alertType = AlertType::dailyLimitApproached;
    double currentCost = 0;  // the user's cost of the day, US dollars
    double threshold = 0;
    std::string message;
};

// The day's usage was cleared.
struct DailyResetEvent {
    WallTime date;
};

}  // namespace velko
