#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/input/SyntheticInput.h"

namespace velko {

// Records every event as one line ("move 10 20", "down left", "wheel 0 3", "type H",
// "key Return ctrl"); types ASCII only, and can be told to refuse all events.
class TestSyntheticInput final : public SyntheticInput {
public:
    bool available = true;
    bool refuseEvents = false;

    std::vector<std::string> events() const;

    bool isAvailable() override { return available; }
    bool moveTo(int x, int y) override;
    bool setButton(MouseButton button, bool down) override;
    bool scrollWheel(int down, int right) override;
    bool canType(char32_t character) override { return character >= 0x20 && character < 0x7f; }
    bool typeCharacter(char32_t character) override;
    bool pressKey(const std::string& keysymName, bool withControl) override;

private:
    bool record(std::string event);

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace velko
