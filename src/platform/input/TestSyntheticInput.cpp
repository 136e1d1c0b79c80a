#include "platform/input/TestSyntheticInput.h"

namespace velko {

std::vector<std::string> TestSyntheticInput::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool TestSyntheticInput::moveTo(int x, int y) {
    return record("move " + std::to_string(x) + " " + std::to_string(y));
}

bool TestSyntheticInput::setButton(MouseButton button, bool down) {
    return record(std::string(down ? "down " : "up ") +
                  (button == MouseButton::left ? "left" : "right"));
}

bool TestSyntheticInput::scrollWheel(int down, int right) {
    return record("wheel " + std::to_string(right) + " " + std::to_string(down));
}

bool TestSyntheticInput::typeCharacter(char32_t character) {
    if (!canType(character)) return false;
    return record(std::string("type ") + static_cast<char>(character));
}

bool TestSyntheticInput::pressKey(const std::string& keysymName, bool withControl) {
    return record("key " + keysymName + (withControl ? " ctrl" : ""));
}

bool TestSyntheticInput::record(std::string event) {
    if (refuseEvents) return false;
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return true;
}

}  // namespace velko
