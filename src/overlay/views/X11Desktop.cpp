/*
 * Reaches the X server through Qt's X11 native interface for what Qt does not offer. Every helper
 * first asks display(), and with no X11 display it returns early, or in hasCompositor's case
 * answers true. The shape helpers scale Qt's logical-pixel regions to device pixels and replace
 * the window's input or bounding shape. The watcher adds SubstructureNotify to the root window's
 * event mask on Qt's own connection and filters the map and configure notices that Qt then
 * delivers. It folds bursts of notices about other windows into one deferred onRaised call,
 * followed by a 200 ms quiet period.
 */
#include "overlay/views/X11Desktop.h"

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

// Xlib defines None, Bool and Status as macros, which Qt's headers must not see.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

namespace velko {

namespace {

// Returns null when there is no application yet or when the platform is not X11, for example when
// running offscreen.
Display* display() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// Passing False lets the server create the atom if it does not exist yet, so a name always yields
// an atom.
Atom atom(Display* dpy, const char* name) {
    return XInternAtom(dpy, name, False);
}

std::vector<XRectangle> rectangles(const QRegion& region) {
    std::vector<XRectangle> rects;
    for (const QRect& rect : region) {
        // XRectangle holds 16-bit fields, so each coordinate and size is cast to short or unsigned
        // short.
        rects.push_back({static_cast<short>(rect.x()), static_cast<short>(rect.y()),
                         static_cast<unsigned short>(rect.width()),
                         static_cast<unsigned short>(rect.height())});
    }
    return rects;
}

void setShape(QWidget& window, const QRegion& region, int kind) {
    Display* dpy = display();
    if (!dpy) return;
    // Shapes are in device pixels; the region is in Qt's logical ones.
    const qreal scale = window.devicePixelRatioF();
    QRegion scaled;
    for (const QRect& rect : region) {
        // At a ratio of 1.5, the rectangle (10, 10, 21, 21) becomes (15, 15, 32, 32), because
        // qRound(31.5) is 32.
        scaled += QRect(qRound(rect.x() * scale), qRound(rect.y() * scale),
                        qRound(rect.width() * scale), qRound(rect.height() * scale));
    }
    auto rects = rectangles(scaled);
    // ShapeSet replaces the whole shape of this kind, offset 0,0. An empty region sends zero
    // rectangles and so leaves an empty shape. winId() creates the native window if it does not
    // exist yet.
    XShapeCombineRectangles(dpy, window.winId(), kind, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, Unsorted);
    XFlush(dpy);
}

}  // namespace

bool X11Desktop::isAvailable() {
    return display() != nullptr;
}

bool X11Desktop::hasCompositor() {
    Display* dpy = display();
    if (!dpy) return true;  // offscreen: QWidget::grab() draws translucency correctly
    // Per EWMH, a compositing manager owns the selection _NET_WM_CM_Sn for screen n, for example
    // _NET_WM_CM_S0 on screen 0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, atom(dpy, name.c_str())) != None;
}

void X11Desktop::keepOnAllDesktops(QWidget& window) {
    Display* dpy = display();
    if (!dpy) return;
    const Window id = window.winId();
    // 0xFFFFFFFF is the EWMH value for all desktops. Xlib takes format-32 property data as an
    // array of long, which is why this is a long.
    const long allDesktops = 0xFFFFFFFF;
    XChangeProperty(dpy, id, atom(dpy, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    const Atom states[] = {atom(dpy, "_NET_WM_STATE_STICKY"), atom(dpy, "_NET_WM_STATE_ABOVE"),
                           atom(dpy, "_NET_WM_STATE_SKIP_TASKBAR"),
                           atom(dpy, "_NET_WM_STATE_SKIP_PAGER")};
    // PropModeReplace overwrites any state already on the window. Writing the property directly
    // only takes effect before the window is mapped.
    XChangeProperty(dpy, id, atom(dpy, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 4);
    XFlush(dpy);
}

void X11Desktop::setInputShape(QWidget& window, const QRegion& region) {
    setShape(window, region, ShapeInput);
}

void X11Desktop::setBoundingShape(QWidget& window, const QRegion& region) {
    setShape(window, region, ShapeBounding);
}

X11StackingWatcher::X11StackingWatcher(std::function<void()> onRaised)
    : onRaised_(std::move(onRaised)) {
    Display* dpy = display();
    if (!dpy) return;
    // SubstructureNotify on the root: every client may listen (only the redirect is exclusive).
    // Qt's own connection delivers the events, so select on it.
    auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_window_t root = DefaultRootWindow(dpy);
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, root), nullptr);
    // The current mask is read and then extended, so the events Qt has already selected on the
    // root window stay selected. If the reply fails, only SubstructureNotify is set.
    const uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // xcb replies are allocated with malloc and belong to the caller, so they are freed with free.
    free(attributes);
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    qGuiApp->installNativeEventFilter(this);
}

X11StackingWatcher::~X11StackingWatcher() {
    // The filter is removed only while the application still exists.
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

bool X11StackingWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // Qt's xcb platform labels its native events "xcb_generic_event_t"; anything else passes
    // untouched.
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks events sent by SendEvent; masking it off means those count as well.
    const uint8_t type = event->response_type & 0x7F;
    xcb_window_t window = 0;
    if (type == XCB_MAP_NOTIFY) {
        window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        // With SubstructureNotify on the root, a child's notice has the root as `event`. A notice
        // where `event` equals `window` is the window's own StructureNotify copy.
        if (configure->event == configure->window) return false;  // a window's own notice
        window = configure->window;
    } else {
        return false;
    }
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        // Our own top-level windows never trigger an answer.
        if (widget->internalWinId() == window) return false;
    }
    // Many windows change in one burst: answer once. Raising our panels makes a window manager
    // restack their frames, which are not ours: a short quiet time keeps that from echoing.
    if (pending_ || (sinceAnswer_.isValid() && sinceAnswer_.elapsed() < 200)) return false;
    pending_ = true;
    // The zero-delay timer runs the answer after the current batch of events. pending_ blocks
    // further posts until then. The quiet time is measured from the end of the answer, so notices
    // within 200 ms after onRaised are dropped, not postponed.
    QTimer::singleShot(0, [this] {
        pending_ = false;
        onRaised_();
        sinceAnswer_.start();
    });
    // Always returns false, so Qt still handles every event itself.
    return false;
}

}  // namespace velko
