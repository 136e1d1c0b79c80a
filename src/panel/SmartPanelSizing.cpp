#include "panel/SmartPanelSizing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

void sizingLine(const std::string& text) {
    Log::line("🎯", "SMART PANEL", text);
}

std::string decimal(double value, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

SmartPanelSizing::SmartPanelSizing(Dependencies deps) : deps_(deps), later_(deps.loop) {}

double SmartPanelSizing::calculateContentHeight() const {
    double height = estimateBase;
    if (const auto tip = deps_.viewModel.currentTip.get()) {
        const auto characters = static_cast<int>(Text::characterCount(tip->text));
        const int lines = std::max(1, characters / charactersPerTipLine);
        height += lines * tipLineHeight + tipBlockOverhead;
    }
    const auto& f = deps_.model.fields();
    if (!f.conversationSummary.empty() && f.showSummary) {
        height +=
            static_cast<double>(f.conversationSummary.size()) * summaryItemHeight + blockOverhead;
    }
    for (const auto& [phase, items] : f.conversationPhases) {
        height += static_cast<double>(items.size()) * phaseItemHeight + blockOverhead;
    }
    if (!f.dynamicActions.empty()) {
        height += static_cast<double>(f.dynamicActions.size()) * actionHeight + blockOverhead;
    }
    height += ((f.memoryOffline ? 1 : 0) + (f.aiUnavailable ? 1 : 0)) * statusLineHeight;
    // The objection strip sits above the rows: without its room the last action is cut off.
    if (f.showingObjectionIndicator || f.currentObjection) height += objectionStripHeight;
    return height + closingAllowance;
}

void SmartPanelSizing::recalculatePanelHeight() {
    resize(std::clamp(calculateContentHeight() + chrome, minimumHeight, maximumHeight),
           Apply::whenChanged);
}

void SmartPanelSizing::resize(double target, Apply apply) {
    if (apply == Apply::whenChanged &&
        std::abs(target - deps_.model.fields().panelHeight) <= smallestChange) {
        return;
    }
    expandPanelSmoothly(target);
}

void SmartPanelSizing::expandPanelSmoothly(double height) {
    sizingLine("Expanding smoothly to height: " + decimal(height, "%.1f"));
    const char* skipped = nullptr;
    if (deps_.bindings.showSpotlightSearch()) {
        skipped = "SpotlightSearchView active: skipping window repositioning";
    } else if (deps_.bindings.showActionResponse()) {
        skipped = "Dual-panel mode: skipping window repositioning";
    }
    deps_.model.update([&](auto& f) {
        f.panelHeight = height;
        f.isExpanded = true;
        if (!skipped) f.panelWidth = expandedWidth;
    });
    if (skipped) {
        sizingLine(skipped);
        return;
    }
    const auto& f = deps_.model.fields();
    deps_.windows.expandOverlay(f.panelWidth, f.panelHeight);
}

void SmartPanelSizing::contractToBaseSize() {
    if (!deps_.model.fields().isExpanded) return;
    sizingLine("Contracting to base size");
    windowReturnedToBaseSize();
    deps_.windows.expandOverlay(baseWidth, baseHeight);
}

void SmartPanelSizing::windowReturnedToBaseSize() {
    deps_.model.update([](auto& f) {
        f.panelWidth = baseWidth;
        f.panelHeight = baseHeight;
        f.isExpanded = false;
    });
}

void SmartPanelSizing::returnToSinglePanelMode() {
    sizingLine("Returning to single-panel mode");
    // A recalculation alone leaves the window at the response panel's 950 x 500 whenever the
    // content has not changed by more than 5 points meanwhile: the panel's size is applied again.
    later_.after(seconds(0.1), [this] {
        const auto& f = deps_.model.fields();
        if (f.isExpanded) {
            resize(std::clamp(calculateContentHeight() + chrome, minimumHeight, maximumHeight),
                   Apply::always);
        } else if (!deps_.bindings.showSpotlightSearch() && !deps_.bindings.showActionResponse()) {
            deps_.windows.expandOverlay(f.panelWidth, f.panelHeight);
        }
    });
}

}  // namespace velko
