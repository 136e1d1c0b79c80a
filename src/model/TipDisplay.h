#pragma once

#include "model/TipModel.h"

namespace velko {

// Where tips go to be shown: the overlay window manager in the app, a recorder in tests.
class TipDisplay {
public:
    virtual ~TipDisplay() = default;
    virtual void displayTip(const TipModel& tip) = 0;
};

}  // namespace velko
