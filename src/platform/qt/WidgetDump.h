#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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
    // Text of `window` lying on the screen over text of one of `others` (windows are
    // translucent, so whichever is above, both texts show), each pair said in one line naming
    // the other window. Windows not shown, or faded out to nothing, have no text on the screen.
    static std::vector<std::string> faultsAcross(const QWidget& window,
                                                 const std::vector<const QWidget*>& others);
    // One line: "🧾 [WINDOWS] " and the list of the shown top-level windows' descriptions, each
    // window's faults with its text lying over a later window's.
    static void printShownWindows();
};

}  // namespace velko
