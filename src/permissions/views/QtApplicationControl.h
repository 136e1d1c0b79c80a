#pragma once

#include "permissions/ApplicationControl.h"

namespace velko {

// The application as a Qt program. Linux desktops list a tray application and a regular one
// alike, so the activation policy is only kept; activating raises the first visible window; a
// relaunch quits Qt's loop and leaves the restart to relaunchIfRequested(), which main calls
// once everything has wound down (the single-instance socket too, or the new run would hand
// itself over to this one).
class QtApplicationControl final : public ApplicationControl {
public:
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    void activate() override;
    void terminateAndRelaunch() override;

    ActivationPolicy activationPolicy() const { return policy_; }
    bool relaunchRequested() const { return relaunchRequested_; }
    // Replaces the process by a new run of the program when a relaunch was asked for; returns
    // only when none was, or when the program could not be started (said on the console).
    void relaunchIfRequested() const;

private:
    ActivationPolicy policy_ = ActivationPolicy::accessory;
    bool relaunchRequested_ = false;
};

}  // namespace velko
