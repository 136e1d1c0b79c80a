/*
 * Keeps a window's clickable shape as the union of rounded rects of its descendants that carry the
 * card-radius property. markCard sets that property, and changed posts a private event to the
 * window. ShapeWatcher filters that event, along with show, resize and layout requests, and calls
 * back so the caller can recompute the shape with of.
 */
#include "overlay/views/PanelShape.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainterPath>
#include <QWidget>

namespace velko {

namespace {

constexpr const char* kRadius = "velkoCardRadius";
// Registered once at static initialisation, this gives an id that no built-in Qt event type uses.
const QEvent::Type kShapeChanged = static_cast<QEvent::Type>(QEvent::registerEventType());

class ShapeWatcher final : public QObject {
public:
    ShapeWatcher(QWidget& window, std::function<void()> onChange)
        : QObject(&window), onChange_(std::move(onChange)) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Resize:
            case QEvent::LayoutRequest: onChange_(); break;
            default:
                if (event->type() == kShapeChanged) onChange_();
        }
        // Returning false lets the window still handle each event itself.
        return false;
    }

private:
    std::function<void()> onChange_;
};

}  // namespace

void PanelShape::markCard(QWidget& card, double radius) {
    card.setProperty(kRadius, radius);
    changed(card);
}

void PanelShape::changed(QWidget& widget) {
    // The event is posted, not sent, so the callback runs later from the event loop, once for each
    // posted event.
    QCoreApplication::postEvent(widget.window(), new QEvent(kShapeChanged));
}

QRegion PanelShape::of(const QWidget& window) {
    QRegion region;
    for (const QWidget* card : window.findChildren<QWidget*>()) {
        const QVariant radius = card->property(kRadius);
        // Visibility is judged relative to the window, so a card hidden itself or through a hidden
        // ancestor is skipped.
        if (!radius.isValid() || !card->isVisibleTo(&window)) continue;
        const QRect rect(card->mapTo(&window, QPoint(0, 0)), card->size());
        QPainterPath path;
        // One pixel more than drawn, so that the soft edge of the corners is not cut off.
        path.addRoundedRect(QRectF(rect).adjusted(-1, -1, 1, 1), radius.toDouble(),
                            radius.toDouble());
        // The rounded path becomes a polygon with integer points, because a QRegion holds only
        // whole pixels.
        region += QRegion(path.toFillPolygon().toPolygon());
    }
    return region;
}

QObject* PanelShape::watch(QWidget& window, std::function<void()> onChange) {
    return new ShapeWatcher(window, std::move(onChange));
}

}  // namespace velko
