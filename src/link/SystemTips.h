#pragma once

#include <string>

#include "model/TipModel.h"

namespace velko {

// Tips the system says in its own name ("System" as their source), as the server link's response
// handler shows them. Main thread.
class SystemTips {
public:
    virtual ~SystemTips() = default;

    virtual void showSystemTip(const std::string& text, TipModel::TipType type) = 0;
};

}  // namespace velko
