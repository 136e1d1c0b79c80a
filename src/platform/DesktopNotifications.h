#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velko {

// A notification shown by the desktop, with buttons. Its texts are plain text, shown as they
// are: a "<" or "&" in them is never taken for markup.
struct DesktopNotification {
    struct Action {
        std::string identifier;
        std::string title;
    };

    // Ours: a later notification with the same identifier replaces the one shown.
    std::string identifier;
    std::string title;
    std::string subtitle;  // may be empty
    std::string body;
    std::vector<Action> actions;
};

// The desktop's notification service. Main loop only; answers come back on the main loop.
class DesktopNotifications {
public:
    // The action of a click on the notification itself.
    static constexpr const char* defaultAction = "default";

    virtual ~DesktopNotifications() = default;

    // Asks whether notifications may be shown; `answer` gets the decision and, when the question
    // itself failed, why.
    virtual void requestAuthorization(
        std::function<void(bool granted, std::optional<std::string> error)> answer) = 0;
    // Shows `notification` now; `done` gets the error when it could not be shown.
    virtual void show(const DesktopNotification& notification,
                      std::function<void(std::optional<std::string> error)> done) = 0;

    // Called with the notification's identifier and the action's when the user picks one.
    std::function<void(const std::string& notification, const std::string& action)> onAction;
};

}  // namespace velko
