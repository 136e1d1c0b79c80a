#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velko {

// Key combinations as this desktop names them. The hot keys are written with the glyphs of their
// modifier masks (⌘ is Super, ⌥ Alt, ⌃ Control, ⇧ Shift; ↩ is Return, ⌫ Backspace), which no key
// here carries: what people read is what their desktop's shortcut settings write, the modifiers
// in one order (Ctrl, Alt, Super, Shift) and then the key.
struct KeyNames {
    // "⌘⇧↩" gives {"Super", "Shift", "Enter"}: every scalar that is no modifier glyph is the key's.
    static std::vector<std::string> parts(std::string_view keys);
    // The parts joined by "+": "⌘⇧↩" gives "Super+Shift+Enter".
    static std::string named(std::string_view keys);
    // `text` with every combination in it named, a combination being a run of modifier glyphs and
    // the one character after them: "Press ⌘R to dismiss" gives "Press Super+R to dismiss".
    static std::string inText(std::string_view text);
};

}  // namespace velko
