#include "platform/qt/WidgetDump.h"

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRegion>
#include <QTextDocumentFragment>
#include <QVariant>
#include <QWidget>
#include <memory>

#include <xcb/xcb.h>

#include "platform/Json.h"
#include "platform/Log.h"

namespace velko {
namespace {

// Less than this much overlap, in pixels each way, is two edges touching.
constexpr int kOverlapSlack = 2;
constexpr const char* kPaintedText = "velkoPaintedText";
constexpr const char* kOpaque = "velkoOpaque";

// What a label or button says, as plain text, or what a widget paints itself; empty for other
// widgets.
QString textOf(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        const bool rich =
            label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        return button->text().isEmpty() ? button->accessibleName() : button->text();
    }
    return widget.property(kPaintedText).toString();
}

// The part of `widget` that its ancestors leave in sight, in the window's coordinates.
QRect shownRect(const QWidget& widget, const QWidget& window) {
    QRect shown(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    for (const QWidget* ancestor = widget.parentWidget(); ancestor && ancestor != &window;
         ancestor = ancestor->parentWidget()) {
        shown &= QRect(ancestor->mapTo(&window, QPoint(0, 0)), ancestor->size());
    }
    return shown & window.rect();
}

std::string pathOf(const QWidget& widget, const QWidget& window) {
    std::string path;
    for (const QWidget* at = &widget; at && at != &window; at = at->parentWidget()) {
        if (at->objectName().isEmpty()) continue;
        path = at->objectName().toStdString() + (path.empty() ? "" : "/" + path);
    }
    return path;
}

struct ShownLabel {
    const QLabel* label;
    QRect rect;
};

// The labels with text that can be seen in the window.
std::vector<ShownLabel> shownLabels(const QWidget& window) {
    std::vector<ShownLabel> shown;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || textOf(*label).trimmed().isEmpty()) continue;
        const QRect rect = shownRect(*label, window);
        if (!rect.isEmpty()) shown.push_back({label, rect});
    }
    return shown;
}

struct ShownText {
    QString text;
    QRect rect;
};

// Every text that can be seen in the window: its labels' and the texts its widgets paint.
std::vector<ShownText> shownTexts(const QWidget& window) {
    std::vector<ShownText> shown;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        const QString text = textOf(*widget);
        if (!widget->isVisibleTo(&window) || text.trimmed().isEmpty()) continue;
        const QRect rect = shownRect(*widget, window);
        if (!rect.isEmpty()) shown.push_back({text, rect});
    }
    return shown;
}

// The height a label's text needs at its present width.
int neededHeight(const QLabel& label) {
    return label.wordWrap() ? label.heightForWidth(label.width())
                            : label.minimumSizeHint().height();
}

std::string quoted(const QString& text) {
    return "\"" + text.simplified().left(40).toStdString() + "\"";
}

std::string quoted(const QLabel& label) {
    return quoted(textOf(label));
}

bool overlaps(const QRect& a, const QRect& b) {
    const QRect both = a & b;
    return both.width() > kOverlapSlack && both.height() > kOverlapSlack;
}

// The shown texts of `window`, placed on the screen.
std::vector<ShownText> textsOnScreen(const QWidget& window) {
    auto texts = shownTexts(window);
    for (auto& shown : texts) shown.rect.moveTopLeft(window.mapToGlobal(shown.rect.topLeft()));
    return texts;
}

// Where `window` hides what lies under it, on the screen: all of it unless it is translucent,
// else the parts its widgets paint opaque.
QRegion opaqueOnScreen(const QWidget& window) {
    if (!window.testAttribute(Qt::WA_TranslucentBackground)) {
        return QRect(window.mapToGlobal(QPoint(0, 0)), window.size());
    }
    QRegion opaque;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || !widget->property(kOpaque).toBool()) continue;
        const QRect rect = shownRect(*widget, window);
        opaque += QRect(window.mapToGlobal(rect.topLeft()), rect.size());
    }
    return opaque;
}

// The place of `window` in the X server's stacking, counted from the bottom; nothing off X11 or
// for a window not made yet. With a window manager, the place of the frame that holds it.
std::optional<int> stackingPlace(const QWidget& window) {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    xcb_window_t at = static_cast<xcb_window_t>(window.internalWinId());
    if (!connection || at == 0) return std::nullopt;
    const auto tree = [&](xcb_window_t of) {
        return std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)>(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, of), nullptr), &free);
    };
    for (auto up = tree(at); up && up->parent != up->root; up = tree(at)) at = up->parent;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto top = tree(root);
    if (!top) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(top.get());
    for (int i = 0; i < xcb_query_tree_children_length(top.get()); ++i) {
        if (children[i] == at) return i;
    }
    return std::nullopt;
}

// The upper of two windows in the X server's stacking; none while their order is unknown.
const QWidget* upperOf(const QWidget& a, const QWidget& b) {
    const auto placeOfA = stackingPlace(a);
    const auto placeOfB = stackingPlace(b);
    if (!placeOfA || !placeOfB) return nullptr;
    return *placeOfA > *placeOfB ? &a : &b;
}

// How text of `window` lies against text of `other`: the stacking says which is drawn on top.
const char* lyingOf(const QWidget& window, const QWidget* upper) {
    if (!upper) return " lies across ";
    return upper == &window ? " is drawn over " : " is drawn under ";
}

// On the screen: mapped and not faded out to nothing.
bool isShown(const QWidget& window) {
    return window.isVisible() && window.windowOpacity() > 0;
}

}  // namespace

nlohmann::json WidgetDump::describe(const QWidget& window) {
    nlohmann::json items = nlohmann::json::array();
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window)) continue;
        const QString text = textOf(*widget);
        if (widget->objectName().isEmpty() && text.trimmed().isEmpty()) continue;
        // Scrolled out of sight, it is still there: its whole place, said to be out of sight.
        const QRect shown = shownRect(*widget, window);
        const QRect rect =
            shown.isEmpty() ? QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()) : shown;
        const QPoint onScreen = window.mapToGlobal(rect.topLeft());
        items.push_back({{"path", pathOf(*widget, window)},
                         {"text", text.toStdString()},
                         {"inSight", !shown.isEmpty()},
                         {"x", onScreen.x()},
                         {"y", onScreen.y()},
                         {"width", rect.width()},
                         {"height", rect.height()}});
    }
    nlohmann::json faults = nlohmann::json::array();
    for (const auto& fault : layoutFaults(window)) faults.push_back(fault);
    const QRect frame = window.frameGeometry();
    return {{"window", window.objectName().toStdString()},
            {"x", frame.x()},
            {"y", frame.y()},
            {"width", frame.width()},
            {"height", frame.height()},
            {"items", std::move(items)},
            {"faults", std::move(faults)}};
}

std::vector<std::string> WidgetDump::layoutFaults(const QWidget& window) {
    std::vector<std::string> faults;
    const auto labels = shownLabels(window);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const QLabel& label = *labels[i].label;
        if (label.height() + 1 < neededHeight(label)) {
            faults.push_back(quoted(label) + " is cut: " + std::to_string(label.height()) +
                             " of the " + std::to_string(neededHeight(label)) +
                             " pixels its text needs");
        }
        for (std::size_t j = i + 1; j < labels.size(); ++j) {
            if (overlaps(labels[i].rect, labels[j].rect)) {
                faults.push_back(quoted(label) + " is drawn over " + quoted(*labels[j].label));
            }
        }
    }
    return faults;
}

std::vector<std::string> WidgetDump::faultsAcross(const QWidget& window,
                                                  const std::vector<const QWidget*>& others) {
    std::vector<std::string> faults;
    if (!isShown(window)) return faults;
    const auto texts = textsOnScreen(window);
    for (const QWidget* other : others) {
        if (other == &window || !isShown(*other)) continue;
        // Windows of the panels have names; the settings window has its title.
        const QString name =
            other->objectName().isEmpty() ? other->windowTitle() : other->objectName();
        const std::string where = " of " + name.toStdString();
        const QWidget* upper = upperOf(window, *other);
        // What the upper window hides of the lower; nothing while their order is unknown.
        const QRegion hidden = upper ? opaqueOnScreen(*upper) : QRegion();
        const char* lying = lyingOf(window, upper);
        for (const auto& theirs : textsOnScreen(*other)) {
            for (const auto& ours : texts) {
                if (!overlaps(ours.rect, theirs.rect)) continue;
                // The lower text does not show where the upper window is opaque.
                if (QRegion(ours.rect & theirs.rect).subtracted(hidden).isEmpty()) continue;
                faults.push_back(quoted(ours.text) + lying + quoted(theirs.text) + where);
            }
        }
    }
    return faults;
}

void WidgetDump::markPaintedText(QWidget& widget, const QString& text) {
    widget.setProperty(kPaintedText, text);
}

void WidgetDump::markOpaque(QWidget& widget, bool opaque) {
    widget.setProperty(kOpaque, opaque);
}

void WidgetDump::printShownWindows() {
    std::vector<const QWidget*> shown;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) shown.push_back(window);
    }
    nlohmann::json windows = nlohmann::json::array();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        nlohmann::json described = describe(*shown[i]);
        // Each pair of windows once: the later ones with the windows after them.
        const std::vector<const QWidget*> later(shown.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                shown.end());
        for (const auto& fault : faultsAcross(*shown[i], later)) {
            described["faults"].push_back(fault);
        }
        windows.push_back(std::move(described));
    }
    Log::line("🧾", "WINDOWS",
              windows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace velko
