#pragma once

namespace velko {

// How the application presents itself: a tray (accessory) application, or a regular one that
// the desktop lists among the open applications.
enum class ActivationPolicy { regular, accessory };

// What the permissions service asks of the application as a whole.
class ApplicationControl {
public:
    virtual ~ApplicationControl() = default;

    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Brings the application to the front.
    virtual void activate() = 0;
    // Quits the orderly way; once the process has wound down, it starts the program again.
    virtual void terminateAndRelaunch() = 0;
};

}  // namespace velko
