#pragma once

#include "model/TipModel.h"
#include "model/VelkoError.h"

namespace velko {

// Where tips go to be shown: the overlay window manager in the app, a recorder in tests.
class TipDisplay {
public:
    virtual ~TipDisplay() = default;
    virtual void displayTip(const TipModel& tip) = 0;
    // The tip the error manager makes of `error`; shown like any other unless the display knows
    // better for errors of its own.
    virtual void displayErrorTip(const TipModel& tip, const VelkoError& /*error*/) {
        displayTip(tip);
    }
};

}  // namespace velko
