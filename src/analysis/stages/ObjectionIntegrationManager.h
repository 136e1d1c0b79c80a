#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "insight/Coaching.h"
#include "insight/Objections.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"

namespace velko::stages {

// Where the objection actions stand. `error` carries its message.
struct ObjectionIntegrationStatus {
    enum class Kind { inactive, initializing, active, error };
    Kind kind = Kind::inactive;
    std::string message;
    bool operator==(const ObjectionIntegrationStatus&) const = default;
};

// Turns the latest objection of the conversation into the first contextual action. While it is
// on (the app switches it on for as long as it listens), every objection the engine announces is
// kept among the recent ones and its action posted as "ObjectionActionsGenerated" for the smart
// panel; switching it off forgets them.
//
// Threads: generateObjectionActions may run on any thread; the rest, and the published state, on
// the main thread.
class ObjectionIntegrationManager {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        // The objection engine's announced objection.
        const Published<std::optional<DetectedObjection>>& currentObjection;
    };

    static constexpr std::size_t maxRecentObjections = 10;
    static constexpr std::size_t maxActions = 5;
    static constexpr Duration objectionActionAge = std::chrono::seconds(300);

    explicit ObjectionIntegrationManager(Dependencies dependencies);

    // Only objections announced from now on count; a second start changes nothing.
    void startObjectionIntegration();
    void stopObjectionIntegration();

    // While active: an action for the latest objection (when under 300 s old) goes first, and at
    // most five actions come back. While inactive: the list unchanged. `heardNow` are the
    // objections the caller's own detection just reported: they count before their announcement
    // has reached the main loop.
    std::vector<ContextualAction> generateObjectionActions(
        std::vector<ContextualAction> actions,
        const std::vector<DetectedObjection>& heardNow = {}) const;

    Published<bool> isObjectionDetectionActive;
    Published<ObjectionIntegrationStatus> objectionIntegrationStatus;
    Published<std::vector<DetectedObjection>> recentObjections;  // oldest first

private:
    void objectionAnnounced(const DetectedObjection& objection);

    Dependencies deps_;
    WallTime activeSince_;
    Subscription announcements_;
};

// The action for one objection: its icon and "Address <display name> objection".
ContextualAction objectionAction(ObjectionType type);

}  // namespace velko::stages
