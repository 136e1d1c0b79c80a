#include "overlay/views/PanelWindow.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWindow>

#include "overlay/views/GlassWidgets.h"
#include "overlay/views/PanelShape.h"
#include "overlay/views/X11Desktop.h"
#include "platform/qt/ScreenGeometry.h"

namespace velko {

namespace {

// The window's frame converts through the one helper between the placement's bottom-left
// coordinates and Qt's top-left ones.
std::optional<ScreenGeometry> screen() {
    return ScreenGeometry::primary();
}

// The top-level window that hosts a panel's view; it paints nothing itself.
class HostWindow final : public QWidget {
public:
    explicit HostWindow(PanelKind kind) {
        Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
        if (kind == PanelKind::debugGazeDot) flags |= Qt::WindowTransparentForInput;
        setWindowFlags(flags);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setAttribute(Qt::WA_TranslucentBackground, X11Desktop::hasCompositor());
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle("Velko");
        setObjectName(panelName(kind));
        const Size size = panelCreationSize(kind);
        resize(static_cast<int>(size.width), static_cast<int>(size.height));
    }

    static QString panelName(PanelKind kind) {
        switch (kind) {
            case PanelKind::overlay: return "VelkoOverlay";
            case PanelKind::toolbar: return "VelkoToolbar";
            case PanelKind::settingsMenu: return "VelkoMenu";
            case PanelKind::welcome: return "VelkoWelcome";
            case PanelKind::debugGazeDot: return "VelkoGazeDot";
        }
        return {};
    }
};

}  // namespace

PanelWindow::PanelWindow(PanelKind kind, std::unique_ptr<QWidget> content)
    : hasContent_(content != nullptr) {
    auto* host = new HostWindow(kind);
    window_ = host;
    if (content) {
        content_ = content.get();
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content.release());
        // A view larger than the creation size grows the panel now, not at its first showing,
        // so that it is placed by the size it shows.
        layout->activate();
    }
    host->winId();  // the native window exists before it is first shown
    X11Desktop::keepOnAllDesktops(*host);
    shapeWatcher_ = PanelShape::watch(*host, [this] { updateInputShape(); });
}

PanelWindow::~PanelWindow() {
    // The window goes later; its shape changes must not reach this object any more, nor its
    // view's observers the objects that own this panel.
    delete shapeWatcher_.data();
    if (auto* content = dynamic_cast<PanelContent*>(content_.data())) content->panelEnded();
    if (QWidget* w = window_.data()) w->deleteLater();
}

Rect PanelWindow::frame() const {
    QWidget* w = window_.data();
    if (!w) return {};
    const QRectF topLeft = w->geometry();
    const auto geometry = screen();
    const QRectF r = geometry ? geometry->toBottomLeft(topLeft) : topLeft;
    return {{r.x(), r.y()}, {r.width(), r.height()}};
}

void PanelWindow::setFrame(const Rect& frame) {
    QWidget* w = window_.data();
    if (!w) return;
    const QRectF bottomLeft(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
    const auto geometry = screen();
    w->setGeometry((geometry ? geometry->toTopLeft(bottomLeft) : bottomLeft).toRect());
}

bool PanelWindow::isVisible() const {
    const QWidget* w = window_.data();
    return w && w->isVisible();
}

void PanelWindow::orderFront() {
    if (QWidget* w = window_.data()) {
        w->show();
        w->raise();
    }
}

void PanelWindow::orderOut() {
    if (QWidget* w = window_.data()) w->hide();
}

void PanelWindow::close() {
    if (QPropertyAnimation* fade = fade_.data()) fade->stop();
    if (QWidget* w = window_.data()) w->close();
}

double PanelWindow::alpha() const {
    const QWidget* w = window_.data();
    return w ? w->windowOpacity() : 0;
}

void PanelWindow::setAlpha(double alpha) {
    if (QPropertyAnimation* fade = fade_.data()) fade->stop();
    if (QWidget* w = window_.data()) w->setWindowOpacity(alpha);
}

void PanelWindow::animateAlpha(double alpha, double seconds) {
    QWidget* w = window_.data();
    if (!w) return;
    if (QPropertyAnimation* old = fade_.data()) old->stop();
    auto* fade = new QPropertyAnimation(w, "windowOpacity", w);
    fade->setDuration(static_cast<int>(seconds * 1000));
    fade->setStartValue(w->windowOpacity());
    fade->setEndValue(alpha);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void PanelWindow::setLevel(Level) {
    // Both levels are "above" on X11: the hint is set at creation, and raising keeps the order.
    QWidget* w = window_.data();
    if (w && w->isVisible()) w->raise();
}

void PanelWindow::setIgnoresMouseEvents(bool ignores) {
    ignoresMouse_ = ignores;
    updateInputShape();
}

void PanelWindow::updateInputShape() {
    QWidget* w = window_.data();
    if (!w) return;
    const QRegion drawn = PanelShape::of(*w);
    X11Desktop::setInputShape(*w, ignoresMouse_ ? QRegion() : drawn);
    // Without a compositor translucent pixels turn black: cut the window to its cards instead.
    if (!X11Desktop::hasCompositor() && !drawn.isEmpty()) X11Desktop::setBoundingShape(*w, drawn);
}

void PanelWindow::setOpaque(bool opaque) {
    if (QWidget* w = window_.data()) {
        // GlassCard has no meta-object of its own: findChildren<GlassCard*> would match any widget.
        for (QWidget* child : w->findChildren<QWidget*>()) {
            if (auto* card = dynamic_cast<GlassCard*>(child)) card->setOpaque(opaque);
        }
    }
}

void PanelWindow::setAllowsKeyInput(bool allows) {
    allowsKeyInput_ = allows;
    QWidget* w = window_.data();
    if (!w || !w->windowHandle()) return;
    w->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, !allows);
    if (!allows) resignKey();
}

bool PanelWindow::isKey() const {
    const QWidget* w = window_.data();
    return w && w->isActiveWindow();
}

void PanelWindow::makeKey() {
    QWidget* w = window_.data();
    if (w && allowsKeyInput_) w->activateWindow();
}

void PanelWindow::resignKey() {
    QWidget* w = window_.data();
    if (w && w->isActiveWindow()) w->clearFocus();
}

}  // namespace velko
