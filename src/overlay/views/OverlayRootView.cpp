#include "overlay/views/OverlayRootView.h"

#include <map>

#include "overlay/OverlayNotifications.h"
#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"

namespace velko {

namespace {

constexpr QSize kSmartPanelSize(450, 140);

}  // namespace

OverlayRootView::OverlayRootView(OverlayWindowManager& manager, NotificationCenter& notifications,
                                 MainLoop& loop, QWidget* parent)
    : QWidget(parent), manager_(manager) {
    setAttribute(Qt::WA_TranslucentBackground);
    smartPanel_ = new GlassCard(16, glass::blue(), this);
    smartPanel_->setObjectName("SmartPanel");
    smartPanel_->hide();
    using SourceMap = std::map<std::string, std::string>;
    showObserver_ = notifications.observe(
        overlay_notifications::showSmartPanel, loop, [this](const Notification& note) {
            const auto* object = note.objectAs<SourceMap>();
            // The "Ask about your screen" panel opens its own light mode, which is not here yet.
            if (object && object->contains("source") && object->at("source") == "spotlight") return;
            showFullAnalysisPanel();
        });
    hideObserver_ = notifications.observe(overlay_notifications::hideSmartPanel, loop,
                                          [this](const Notification&) { hideSmartPanel(); });
}

bool OverlayRootView::isSmartPanelShown() const {
    return smartPanel_->isVisible();
}

void OverlayRootView::showFullAnalysisPanel() {
    manager_.showSmartPersistentPanel();
    smartPanel_->show();
}

void OverlayRootView::hideSmartPanel() {
    smartPanel_->hide();
}

void OverlayRootView::resizeEvent(QResizeEvent*) {
    // The smart panel keeps the overlay's leading edge; the space beside it is for the response
    // panel.
    smartPanel_->setGeometry(QRect(QPoint(0, 0), kSmartPanelSize.boundedTo(size())));
}

}  // namespace velko
