#pragma once

#include <string>

namespace velko {

enum class MouseButton { left, right };

// Keyboard and mouse events made up by the program and delivered as if from the devices, in the
// X screen's pixels (top-left origin). Callable from any worker, one caller at a time; each call
// answers whether its events were delivered.
class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;

    // Whether events can be delivered at all (the display offers the extension).
    virtual bool isAvailable() = 0;
    virtual bool moveTo(int x, int y) = 0;
    virtual bool setButton(MouseButton button, bool down) = 0;
    // Wheel clicks: positive `down` scrolls down, positive `right` scrolls right.
    virtual bool scrollWheel(int down, int right) = 0;
    // Whether the keyboard map has a key for this character (at any of its first levels).
    virtual bool canType(char32_t character) = 0;
    // Presses and releases the key of the character, with Shift or the level it needs.
    virtual bool typeCharacter(char32_t character) = 0;
    // Presses and releases the key of a keysym name ("Return", "c"), Control held when asked.
    virtual bool pressKey(const std::string& keysymName, bool withControl) = 0;
};

}  // namespace velko
