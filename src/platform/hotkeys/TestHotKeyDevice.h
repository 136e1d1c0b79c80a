#pragma once

#include <map>
#include <thread>
#include <vector>

#include "platform/hotkeys/HotKeyDevice.h"

namespace velko {

// A keyboard whose presses a test makes. Like the X server, it lets Velko grab a combination it
// already holds a second time, refuses one that another program holds, and delivers nothing
// while no handler listens.
class TestHotKeyDevice final : public HotKeyDevice {
public:
    int installHandler(PressHandler handler) override;
    int removeHandler() override;
    Registration registerHotKey(KeyCombination keys, HotKeyID id) override;
    int unregisterHotKey(Ref ref) override;

    // The user presses `keys`: each grab of them answers (as two grabs of one client would).
    void press(KeyCombination keys);
    bool listening() const { return static_cast<bool>(handler_); }
    std::size_t grabCount() const { return grabs_.size(); }

    // Calls made on another thread than the one that made the device (the test's main loop).
    int callsOffMainThread = 0;
    int installStatus = hot_key_status::noErr;  // eventInternalErr: no display
    std::vector<KeyCombination> heldElsewhere;  // grabbed by another program

private:
    void noteThread();

    struct Grab {
        KeyCombination keys;
        HotKeyID id;
    };
    std::thread::id mainThread_ = std::this_thread::get_id();
    PressHandler handler_;
    std::map<Ref, Grab> grabs_;
    Ref nextRef_ = 1;
};

}  // namespace velko
