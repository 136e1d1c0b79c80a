/*
 * Applies each change to the fields in place, then runs the after-change hook before signalling
 * the views.
 */
#include "panel/SmartPanelModel.h"

#include <utility>

namespace velko {

SmartPanelModel::SmartPanelModel(MainLoop& loop, std::function<void()> afterChange)
    : afterChange_(std::move(afterChange)), changed_(loop) {}

void SmartPanelModel::update(const std::function<void(SmartPanelFields&)>& change) {
    change(fields_);
    afterChange_();
    changed_.send();
}

}  // namespace velko
