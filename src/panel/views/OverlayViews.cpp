/*
 * Maps each PanelKind to a newly built widget, wired to the shared services held in OverlayViews.
 * GazeDot is a small translucent widget that paints a red disc with a translucent white rim over
 * its whole rectangle.
 */
#include "panel/views/OverlayViews.h"

#include <QPainter>

#include "overlay/views/CompactToolbarView.h"
#include "overlay/views/SettingsMenuView.h"
#include "overlay/views/WelcomeView.h"
#include "panel/views/OverlayRootView.h"

namespace velko {

namespace {

// The debug gaze dot: red, with a white rim.
class GazeDot final : public QWidget {
public:
    GazeDot() { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.8F), 1));
        painter.setBrush(QColor::fromRgbF(1, 0.23F, 0.19F, 0.75F));
        // Pulling the ellipse in by half a pixel keeps the 1-pixel antialiased rim inside the
        // widget instead of being clipped at its edges.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

}  // namespace

QtOverlayPanels::ContentMaker OverlayViews::contentMaker(std::function<void()> signOut,
                                                         std::function<void()> quit) {
    // The lambda copies OverlayViews, whose members are references and pointers, so every widget
    // it makes reaches the same services. signOut and quit are copied in as they are, empty or
    // not.
    return [views = *this, signOut, quit](PanelKind kind) -> std::unique_ptr<QWidget> {
        OverlayWindowManager& windows = views.manager;
        switch (kind) {
            case PanelKind::overlay:
                return std::make_unique<OverlayRootView>(
                    OverlayRootView::Dependencies{views.loop, views.notifications, windows,
                                                  views.defaults, views.permissions,
                                                  views.smartPanel, views.voiceQuestions},
                    views.questionPanel);
            case PanelKind::toolbar:
                // [&windows] captures a reference variable by reference, so the toolbar's callback
                // refers to the window manager itself, not to this lambda's local name.
                return std::make_unique<CompactToolbarView>(CompactToolbarView::Dependencies{
                    views.flow, views.authState, views.notifications, views.defaults, views.urls,
                    [&windows] { windows.toggleMenuOverlay(); }, views.loop});
            case PanelKind::settingsMenu:
                return std::make_unique<SettingsMenuView>(SettingsMenuView::Dependencies{
                    views.defaults, windows, views.authState, signOut, quit});
            case PanelKind::welcome:
                return std::make_unique<WelcomeView>(
                    [&windows] { windows.dismissWelcomeWindow(); });
            case PanelKind::debugGazeDot: return std::make_unique<GazeDot>();
        }
        // Reached only for a PanelKind value the switch does not name; the caller then receives no
        // widget.
        return nullptr;
    };
}

}  // namespace velko
