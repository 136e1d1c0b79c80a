/*
 * Keeps grabs in a map keyed by refs counted up from 1, so registering one combination twice gives
 * two grabs. press() hands each matching grab's id to the installed handler. Every HotKeyDevice
 * call counts whether it ran off the thread that built the device.
 */
#include "platform/hotkeys/TestHotKeyDevice.h"

#include <algorithm>

namespace velko {

int TestHotKeyDevice::installHandler(PressHandler handler) {
    noteThread();
    if (installStatus != hot_key_status::noErr) return installStatus;
    handler_ = std::move(handler);
    return hot_key_status::noErr;
}

int TestHotKeyDevice::removeHandler() {
    noteThread();
    handler_ = nullptr;
    return hot_key_status::noErr;
}

HotKeyDevice::Registration TestHotKeyDevice::registerHotKey(KeyCombination keys, HotKeyID id) {
    noteThread();
    if (std::find(heldElsewhere.begin(), heldElsewhere.end(), keys) != heldElsewhere.end()) {
        return {hot_key_status::eventHotKeyExistsErr, 0};
    }
    const Ref ref = nextRef_++;
    grabs_.emplace(ref, Grab{keys, id});
    return {hot_key_status::noErr, ref};
}

int TestHotKeyDevice::unregisterHotKey(Ref ref) {
    noteThread();
    return grabs_.erase(ref) ? hot_key_status::noErr : hot_key_status::eventHotKeyInvalidErr;
}

void TestHotKeyDevice::press(KeyCombination keys) {
    if (!handler_) return;
    // Ids are gathered first, so a handler that unregisters keys does not change grabs_ while it
    // is being iterated.
    std::vector<HotKeyID> ids;
    for (const auto& [ref, grab] : grabs_) {
        if (grab.keys == keys) ids.push_back(grab.id);
    }
    for (const auto& id : ids) handler_(id);
}

void TestHotKeyDevice::noteThread() {
    if (std::this_thread::get_id() != mainThread_) ++callsOffMainThread;
}

}  // namespace velko
