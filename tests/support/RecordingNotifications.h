#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/DesktopNotifications.h"

namespace velko::test {

// The desktop's notification service as a test wants it: keeps what it was asked to show, and
// answers the authorisation question as told. For tests that must not show anything on the
// shared test desktop (other tests count what its notification daemon displays).
class RecordingNotifications final : public DesktopNotifications {
public:
    void requestAuthorization(
        std::function<void(bool, std::optional<std::string>)> answer) override {
        answer(granted, error);
    }
    void show(const DesktopNotification& notification,
              std::function<void(std::optional<std::string>)> done) override {
        shown.push_back(notification);
        done(std::nullopt);
    }

    bool granted = true;
    std::optional<std::string> error;
    std::vector<DesktopNotification> shown;
};

}  // namespace velko::test
