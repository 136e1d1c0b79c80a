#pragma once

namespace velko::automation {

// The application's hot keys, off while an automation run drives the desktop. Both calls come
// from the run's worker and return once the change is made on the main loop.
class HotKeyPause {
public:
    virtual ~HotKeyPause() = default;
    virtual void suspendHotKeys() = 0;
    // Brings back the built-in hot keys.
    virtual void restoreHotKeys() = 0;
};

}  // namespace velko::automation
