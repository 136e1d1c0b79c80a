#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/hotkeys/HotKeyDevice.h"

namespace velko::test {

// A keyboard whose presses a test makes. Like the X server, it lets Velko grab a combination it
// already holds a second time, refuses one that another program holds, and delivers nothing
// while no handler listens.
class TestHotKeyDevice final : public HotKeyDevice {
public:
    int installHandler(PressHandler handler) override {
        noteThread();
        if (installStatus != hot_key_status::noErr) return installStatus;
        handler_ = std::move(handler);
        return hot_key_status::noErr;
    }
    int removeHandler() override {
        noteThread();
        handler_ = nullptr;
        return hot_key_status::noErr;
    }
    Registration registerHotKey(KeyCombination keys, HotKeyID id) override {
        noteThread();
        if (std::find(heldElsewhere.begin(), heldElsewhere.end(), keys) != heldElsewhere.end()) {
            return {hot_key_status::eventHotKeyExistsErr, 0};
        }
        const Ref ref = nextRef_++;
        grabs_.emplace(ref, Grab{keys, id});
        return {hot_key_status::noErr, ref};
    }
    int unregisterHotKey(Ref ref) override {
        noteThread();
        return grabs_.erase(ref) ? hot_key_status::noErr : hot_key_status::eventHotKeyInvalidErr;
    }

    // The user presses `keys`: each grab of them answers (as two grabs of one client would).
    void press(KeyCombination keys) {
        if (!handler_) return;
        std::vector<HotKeyID> ids;
        for (const auto& [ref, grab] : grabs_) {
            if (grab.keys == keys) ids.push_back(grab.id);
        }
        for (const auto& id : ids) handler_(id);
    }
    bool listening() const { return static_cast<bool>(handler_); }
    std::size_t grabCount() const { return grabs_.size(); }

    // Calls made on another thread than the one that made the device (the test's main loop).
    int callsOffMainThread = 0;
    int installStatus = hot_key_status::noErr;  // eventInternalErr: no display
    std::vector<KeyCombination> heldElsewhere;  // grabbed by another program

private:
    void noteThread() {
        if (std::this_thread::get_id() != mainThread_) ++callsOffMainThread;
    }

    std::thread::id mainThread_ = std::this_thread::get_id();
    struct Grab {
        KeyCombination keys;
        HotKeyID id;
    };
    PressHandler handler_;
    std::map<Ref, Grab> grabs_;
    Ref nextRef_ = 1;
};

}  // namespace velko::test
