#pragma once

#include <QRegion>
#include <functional>

class QWidget;

namespace velko {

// The part of a panel that its view draws: the glass cards, each a rounded rectangle. Clicks
// elsewhere pass through to the windows below, and without a compositor nothing is drawn there.
class PanelShape {
public:
    // Marks `card` as drawn, with rounded corners of `radius`.
    static void markCard(QWidget& card, double radius);
    // Tells the panel holding `widget` that its cards moved, appeared or went.
    static void changed(QWidget& widget);
    // The union of the visible cards of `window`, in window coordinates.
    static QRegion of(const QWidget& window);
    // Calls `onChange` when the cards of `window` may have changed, until the answered watcher
    // is deleted.
    static QObject* watch(QWidget& window, std::function<void()> onChange);
};

}  // namespace velko
