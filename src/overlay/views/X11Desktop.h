#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QRegion>
#include <QSet>
#include <functional>

class QWidget;

namespace velko {

// What the panels need of the X11 desktop beyond Qt: a compositor check, the EWMH hints that
// keep a panel on every desktop, input shapes, and word of other windows coming to the front.
// Without an X11 display (the offscreen platform) every call does nothing.
class X11Desktop {
public:
    static bool isAvailable();
    // Whether a compositing manager runs: without one, translucent pixels come out black.
    static bool hasCompositor();
    // Before the panel is first shown: on every desktop (sticky) and above other windows.
    static void keepOnAllDesktops(QWidget& window);
    // Clicks land only inside `region` (window coordinates); an empty region passes every click
    // through to the windows below.
    static void setInputShape(QWidget& window, const QRegion& region);
    // Drawing is cut to `region`: rounded corners without a compositor.
    static void setBoundingShape(QWidget& window, const QRegion& region);
};

// Calls `onRaised` when a window that is not one of ours is mapped or restacked: with a window
// manager, an application coming to the front; without one, any new window. Our panels answer by
// raising themselves again.
class X11StackingWatcher final : public QAbstractNativeEventFilter {
public:
    explicit X11StackingWatcher(std::function<void()> onRaised);
    ~X11StackingWatcher() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> onRaised_;
    bool pending_ = false;
    QElapsedTimer sinceAnswer_;
};

}  // namespace velko
