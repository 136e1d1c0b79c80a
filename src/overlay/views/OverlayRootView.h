#pragma once

#include <QWidget>

#include "overlay/OverlayWindowManager.h"
#include "platform/NotificationCenter.h"

namespace velko {

class GlassCard;

// The overlay panel's root view. For now it holds the place of the smart panel: Listen opens an
// empty 450 x 140 smart panel and a stop with nothing said hides it again. The smart panel's own
// content grows here.
class OverlayRootView final : public QWidget {
public:
    OverlayRootView(OverlayWindowManager& manager, NotificationCenter& notifications,
                    MainLoop& loop, QWidget* parent = nullptr);

    bool isSmartPanelShown() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFullAnalysisPanel();
    void hideSmartPanel();

    OverlayWindowManager& manager_;
    GlassCard* smartPanel_ = nullptr;
    ObserverToken showObserver_;
    ObserverToken hideObserver_;
};

}  // namespace velko
