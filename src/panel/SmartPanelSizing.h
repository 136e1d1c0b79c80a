#pragma once

#include "overlay/OverlayWindowManager.h"
#include "panel/SmartPanelModel.h"
#include "panel/SmartPersistentPanelViewModel.h"
#include "platform/DelayedCalls.h"

namespace velko {

// The smart panel's measures.
struct SmartPanelMetrics {
    // clang-format off
    static constexpr double estimateBase         = 50;
    static constexpr int    charactersPerTipLine = 80;
    static constexpr double tipLineHeight        = 17;
    static constexpr double tipBlockOverhead     = 40;
    static constexpr double summaryItemHeight    = 20;
    static constexpr double blockOverhead        = 30 + 16;
    static constexpr double phaseItemHeight      = 18;
    static constexpr double actionHeight         = 28;
    static constexpr double closingAllowance     = 40;
    static constexpr double statusLineHeight     = 24;
    static constexpr double objectionStripHeight = 40;
    static constexpr double chrome               = 80;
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

    double calculateContentHeight() const;
    void recalculatePanelHeight();
    void expandPanelSmoothly(double height);
    void contractToBaseSize();
    // The overlay window was put back to 450 x 140 under the panel (the full analysis mode): the
    // panel's size follows, so that the next recalculation sizes the window again.
    void windowReturnedToBaseSize();
    // The action response panel closed: the overlay window takes the panel's own size again.
    void returnToSinglePanelMode();

private:
    enum class Apply { whenChanged, always };

    void resize(double height, Apply apply);

    Dependencies deps_;
    DelayedCalls later_;
};

}  // namespace velko
