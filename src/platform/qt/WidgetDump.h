#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class QString;
class QWidget;

namespace velko {

// What a window shows, as data a test or a person reading the console can check: each shown
// widget that has a name or a text, with its path of names, its text, its place on the screen
// (the part in sight) and whether any of it is in sight (a scrolled list's rows may not be), and
// the layout's faults. Main thread.
class WidgetDump {
public:
    // {"window", "x", "y", "width", "height", "items": [{"path", "text", "inSight", "x", "y",
    // "width", "height"}], "faults": [...]}.
    static nlohmann::json describe(const QWidget& window);
    // Text drawn through other text (two shown labels overlapping) or cut (a label given less
    // height than its text needs), each said in one line.
    static std::vector<std::string> layoutFaults(const QWidget& window);
    // Text of `window` lying on the screen over text of one of `others`, or under it, each pair
    // said in one line naming the other window and which of the two the X server stacks on top
    // ("is drawn over", "is drawn under"; "lies across" while their order is unknown). Texts are
    // those of labels and buttons and those marked as painted. Over a translucent window's glass
    // both texts show, whichever window is above; under an opaque part of the upper window (all
    // of a window that is not translucent, the widgets marked opaque of one that is) the lower
    // text is hidden. Windows not shown, or faded out to nothing, have no text on the screen.
    static std::vector<std::string> faultsAcross(const QWidget& window,
                                                 const std::vector<const QWidget*>& others);
    // A widget that paints text itself (key caps, say) says which, so that it counts as text.
    static void markPaintedText(QWidget& widget, const QString& text);
    // A widget of a translucent window that paints all of its place opaque says so.
    static void markOpaque(QWidget& widget, bool opaque);
    // One line: "🧾 [WINDOWS] " and the list of the shown top-level windows' descriptions, each
    // window's faults with its text lying over or under a later window's.
    static void printShownWindows();
};

}  // namespace velko
