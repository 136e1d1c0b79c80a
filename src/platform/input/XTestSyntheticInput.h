#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/input/SyntheticInput.h"

namespace velko {

// Synthetic input through the XTest extension of the display in $DISPLAY (the one screen
// captures read), on a connection of its own. The wheel is buttons 4/5 (vertical) and 6/7
// (horizontal); keys go by keysym, with Shift or the third level held as the map needs.
class XTestSyntheticInput final : public SyntheticInput {
public:
    XTestSyntheticInput();
    ~XTestSyntheticInput() override;
    XTestSyntheticInput(const XTestSyntheticInput&) = delete;
    XTestSyntheticInput& operator=(const XTestSyntheticInput&) = delete;

    bool isAvailable() override;
    bool moveTo(int x, int y) override;
    bool setButton(MouseButton button, bool down) override;
    bool scrollWheel(int down, int right) override;
    bool canType(char32_t character) override;
    bool typeCharacter(char32_t character) override;
    bool pressKey(const std::string& keysymName, bool withControl) override;

private:
    struct Connection;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace velko
