/*
 * Estimates the panel's content height from its fields and the current tip by adding up the rows
 * the view lays out. It clamps that height, with the header and footer added, to the window
 * limits, then writes it to the model and the overlay window. calculateContentHeight stacks the
 * tip, stage card, sections, actions and placeholder under the status strip. resize either skips
 * changes that are too small or always applies the height. expandPanelSmoothly writes the model
 * before it touches the window, and leaves the window alone while the spotlight search or the
 * action response panel owns it.
 */
#include "panel/SmartPanelSizing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "panel/SmartPanelSections.h"
#include "panel/SmartPanelTexts.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

void sizingLine(const std::string& text) {
    Log::line("🎯", "SMART PANEL", text);
}

// Formats one value with the given printf format into a 64-byte buffer; snprintf cuts longer
// output short instead of writing past the buffer.
std::string decimal(double value, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

SmartPanelSizing::SmartPanelSizing(Dependencies deps) : deps_(deps), later_(deps.loop) {}

namespace {

// Lines of `text` wrapped at `width`: each paragraph takes at least one.
double wrappedLines(const std::string& text, double width) {
    // Characters per line are the width divided by the assumed character width, floored and at
    // least 1: 536 / 7 gives 76 per line.
    const double perLine = std::max(1.0, std::floor(width / SmartPanelMetrics::characterWidth));
    double lines = 0;
    for (const auto& paragraph : Text::split(text, CharacterSet::newlines)) {
        const auto characters = static_cast<double>(Text::characterCount(paragraph));
        // An empty paragraph still counts as one line; 100 characters at 76 per line take 2.
        lines += std::max(1.0, std::ceil(characters / perLine));
    }
    return lines;
}

// Rows of wrapped items one under another, `spacing` apart.
double itemRows(const std::vector<std::string>& items, double spacing) {
    double height = 0;
    for (const auto& item : items) {
        // Each item takes at least the 18-point row, so a single 16-point line still counts 18,
        // while two lines count 32.
        height += std::max(SmartPanelMetrics::itemRowHeight,
                           wrappedLines(item, SmartPanelMetrics::itemTextWidth) *
                               SmartPanelMetrics::textLineHeight);
    }
    return height + spacing * static_cast<double>(items.size() - 1);
}

// Blocks one under another, `spacing` apart; an empty one (0) takes no room.
double stacked(std::initializer_list<double> blocks, double spacing) {
    double height = 0;
    int shown = 0;
    for (const double block : blocks) {
        // Blocks of zero or less are skipped, so spacing falls only between the blocks shown:
        // three blocks of 10 with spacing 8 give 30 + 16 = 46.
        if (block <= 0) continue;
        height += block;
        ++shown;
    }
    return shown ? height + spacing * (shown - 1) : 0;
}

}  // namespace

double SmartPanelSizing::calculateContentHeight() const {
    const auto& f = deps_.model.fields();
    const bool askAI = deps_.bindings.isAskAIMode();
    const auto tip = deps_.viewModel.currentTip.get();
    // The analyzing placeholder stands in for the action list only while no action is listed,
    // analysis is running and Ask AI mode is off.
    const bool placeholder = f.dynamicActions.empty() && f.isAnalyzingConversation && !askAI;
    const double rows = stacked(
        {tip ? tipHeight(*tip) : 0,
         smart_panel_texts::showsStageCard(f.stageConfidence, askAI) ? stageCardHeight : 0,
         sectionsHeight(f, askAI), actionsHeight(f), placeholder ? analyzingPlaceholder : 0},
        blockSpacing);
    // The margins and closing allowance are added once, whatever is shown, and the status strip
    // sits above the stacked rows.
    return stripHeight(f) + contentMargins + rows + closingAllowance;
}

double SmartPanelSizing::stripHeight(const SmartPanelFields& f) const {
    // One line per condition, up to five lines of 22 points. The objection line and the
    // personalisation line each show when either of their two flags is set.
    const int lines = (f.showingObjectionIndicator || f.currentObjection ? 1 : 0) +
                      (f.showingEnhancementIndicator ? 1 : 0) +
                      (f.showPersonalizationIndicator || f.isLoadingPersonalization ? 1 : 0) +
                      (f.memoryOffline ? 1 : 0) + (f.aiUnavailable ? 1 : 0);
    // The stage line under the header counts only when headerStageLine gives one for this stage
    // and confidence.
    return (smart_panel_texts::headerStageLine(f.currentStage, f.stageConfidence) ? stageLineHeight
                                                                                  : 0) +
           (f.showStageTransition ? bannerHeight : 0) + lines * statusLineHeight;
}

double SmartPanelSizing::tipHeight(const TipModel& tip) const {
    // An error tip wraps at the narrower 516 width and adds 20 points of inset.
    const bool error = tip.isError();
    return tipHeaderHeight +
           wrappedLines(tip.text, error ? errorTipTextWidth : tipTextWidth) * textLineHeight +
           (error ? errorTipInsets : 0);
}

double SmartPanelSizing::sectionsHeight(const SmartPanelFields& f, bool askAI) const {
    const auto titled = [](double rows) {
        // A section with no rows still takes its title's height, but not the gap under it.
        return sectionTitleHeight + (rows > 0 ? sectionTitleGap + rows : 0);
    };
    double summary = 0;
    // The summary shows only with items, its toggle on and Ask AI off. Two or more participants
    // add the 25-point participants row.
    if (!f.conversationSummary.empty() && f.showSummary && !askAI) {
        summary = titled(itemRows(f.conversationSummary, summaryItemSpacing)) +
                  (SmartPanelSections::participantsLine(f.conversationParticipants.size())
                       ? participantsLine
                       : 0);
    }
    double phases = 0;
    int phaseCount = 0;
    if (!askAI) {
        for (const auto& [phase, items] : f.conversationPhases) {
            // Every phase keeps its title even with no items, and section spacing falls only
            // between phases.
            phases += titled(items.empty() ? 0 : itemRows(items, phaseItemSpacing));
            ++phaseCount;
        }
        if (phaseCount > 1) phases += sectionSpacing * (phaseCount - 1);
    }
    double analytics = 0;
    // Analytics needs both the section flag and statistics; a coaching profile adds one more line.
    if (f.showAnalyticsSection && f.trackingStatistics) {
        analytics = analyticsHeight + (f.userCoachingProfile ? analyticsProfileLine : 0);
    }
    return stacked({summary, phases, analytics}, sectionSpacing);
}

double SmartPanelSizing::actionsHeight(const SmartPanelFields& f) const {
    if (f.dynamicActions.empty()) return 0;
    double rows = 0;
    for (const auto& action : f.dynamicActions) {
        // The first wrapped line fits inside the 28-point action row, and each further line adds
        // 16, so a three-line action takes 28 + 32 = 60.
        rows += actionHeight + (wrappedLines(action.text, actionTextWidth) - 1) * textLineHeight;
    }
    return actionsTitleHeight + (f.isAnalyzingConversation ? actionsAnalyzing : 0) + rows +
           actionSpacing * static_cast<double>(f.dynamicActions.size() - 1);
}

void SmartPanelSizing::recalculatePanelHeight() {
    resize(Apply::whenChanged);
}

void SmartPanelSizing::fitToContent() {
    resize(Apply::always);
}

void SmartPanelSizing::resize(Apply apply) {
    // The header and footer (86) are added before clamping to 140 to 500, so a content estimate of
    // 30 still gives 140.
    const double target =
        std::clamp(calculateContentHeight() + chrome, minimumHeight, maximumHeight);
    // Only a recalculation may skip: a target within 5 points of the stored height is left alone,
    // while fitToContent applies it anyway.
    if (apply == Apply::whenChanged &&
        std::abs(target - deps_.model.fields().panelHeight) <= smallestChange) {
        return;
    }
    expandPanelSmoothly(target);
}

void SmartPanelSizing::expandPanelSmoothly(double height) {
    sizingLine("Expanding smoothly to height: " + decimal(height, "%.1f"));
    const char* skipped = nullptr;
    // While the spotlight search or the action response panel is up, the model still takes the new
    // height but keeps its width, and the window is not moved.
    if (deps_.bindings.showSpotlightSearch()) {
        skipped = "SpotlightSearchView active: skipping window repositioning";
    } else if (deps_.bindings.showActionResponse()) {
        skipped = "Dual-panel mode: skipping window repositioning";
    }
    // The model changes first, which runs the after-change hook and tells the views, so the window
    // call below reads the stored size.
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
    // Only an expanded panel contracts, so a repeated call neither logs nor moves the window.
    if (!deps_.model.fields().isExpanded) return;
    sizingLine("Contracting to base size");
    // The model goes to 450 x 140 before the window is set to the same base size.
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
        // After the delay, an expanded panel is resized unconditionally. A contracted one gets the
        // window back at its stored size, unless the spotlight search or response panel still owns
        // the window.
        if (f.isExpanded) {
            resize(Apply::always);
        } else if (!deps_.bindings.showSpotlightSearch() && !deps_.bindings.showActionResponse()) {
            deps_.windows.expandOverlay(f.panelWidth, f.panelHeight);
        }
    });
}

}  // namespace velko
