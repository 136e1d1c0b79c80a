#pragma once

#include "overlay/OverlayWindowManager.h"
#include "panel/SmartPanelModel.h"
#include "panel/SmartPersistentPanelViewModel.h"
#include "platform/DelayedCalls.h"

namespace velko {

// The smart panel's measures. The content estimate follows the rows the panel's view lays out,
// each at the height the view gives it, so that what the panel shows fits without scrolling;
// text wraps at the view's widths for an average character somewhat wider than the font's.
struct SmartPanelMetrics {
    // clang-format off
    // The frame: header (taller by the stage line under its title) and footer; the scrolling
    // rows' margins and the space between them.
    static constexpr double headerHeight         = 49;
    static constexpr double stageLineHeight      = 10;
    static constexpr double footerHeight         = 37;
    static constexpr double chrome               = headerHeight + footerHeight;
    static constexpr double contentMargins       = 16;
    static constexpr double blockSpacing         = 8;
    // The status strip's rows (objection, topics, personalisation, outages) and the stage banner.
    static constexpr double statusLineHeight     = 22;
    static constexpr double bannerHeight         = 26;
    // Wrapped text of the 13-point rows.
    static constexpr double textLineHeight       = 16;
    static constexpr double characterWidth       = 7;
    static constexpr double tipTextWidth         = 536;
    static constexpr double errorTipTextWidth    = 516;
    static constexpr double itemTextWidth        = 523;
    static constexpr double actionTextWidth      = 489;
    // The AI Response block: its title row and gap, and the error look's inset.
    static constexpr double tipHeaderHeight      = 17 + 12;
    static constexpr double errorTipInsets       = 20;
    static constexpr double stageCardHeight      = 59;
    // The conversation sections, one under another, each a title and its rows.
    static constexpr double sectionSpacing       = 16;
    static constexpr double sectionTitleHeight   = 19;
    static constexpr double sectionTitleGap      = 8;
    static constexpr double itemRowHeight        = 18;
    static constexpr double summaryItemSpacing   = 6;
    static constexpr double phaseItemSpacing     = 4;
    static constexpr double participantsLine     = 8 + 17;
    static constexpr double analyticsHeight      = 58;
    static constexpr double analyticsProfileLine = 8 + 18;
    // The actions: title and gap, the "Analyzing..." row, one row each.
    static constexpr double actionsTitleHeight   = 19 + 10;
    static constexpr double actionsAnalyzing     = 12 + 10;
    static constexpr double actionHeight         = 28;
    static constexpr double actionSpacing        = 4;
    // "Analyzing conversation for contextual actions..." while no action is shown yet.
    static constexpr double analyzingPlaceholder = 22;
    // Room for fonts that run a little taller than the ones measured.
    static constexpr double closingAllowance     = 8;
    static constexpr double minimumHeight        = 140;
    static constexpr double maximumHeight        = 500;
    static constexpr double smallestChange       = 5;
    static constexpr double expandedWidth        = 580;
    static constexpr double baseWidth            = 450;
    static constexpr double baseHeight           = 140;
    static constexpr Duration bannerDuration     = std::chrono::seconds(3);
    // clang-format on
};

// The smart panel's size: worked out from its content, and applied to the overlay window unless
// another panel beside it owns the window's size. Main loop only.
class SmartPanelSizing : public SmartPanelMetrics {
public:
    struct Dependencies {
        MainLoop& loop;
        SmartPanelModel& model;
        OverlayWindowManager& windows;
        SmartPersistentPanelViewModel& viewModel;
        SmartPanelBindings& bindings;
    };

    explicit SmartPanelSizing(Dependencies deps);
    SmartPanelSizing(const SmartPanelSizing&) = delete;
    SmartPanelSizing& operator=(const SmartPanelSizing&) = delete;

    // What the panel shows under its header and above its footer; the panel's height adds the
    // chrome.
    double calculateContentHeight() const;
    void recalculatePanelHeight();
    // Sized for its content now, also when the height is already right: the panel shown again
    // takes its width with it.
    void fitToContent();
    void expandPanelSmoothly(double height);
    void contractToBaseSize();
    // The overlay window was put back to 450 x 140 under the panel (the full analysis mode): the
    // panel's size follows, so that the next recalculation sizes the window again.
    void windowReturnedToBaseSize();
    // The action response panel closed: the overlay window takes the panel's own size again.
    void returnToSinglePanelMode();
    // The panel ended: a resize it planned does not reach the window any more.
    void end() { later_.cancelAll(); }

private:
    enum class Apply { whenChanged, always };

    void resize(Apply apply);
    double stripHeight(const SmartPanelFields& f) const;
    double sectionsHeight(const SmartPanelFields& f, bool askAI) const;
    double tipHeight(const TipModel& tip) const;
    double actionsHeight(const SmartPanelFields& f) const;

    Dependencies deps_;
    DelayedCalls later_;
};

}  // namespace velko
