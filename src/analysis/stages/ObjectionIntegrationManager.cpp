/*
 * Turns objections announced by the detection engine into a leading contextual action. Starting
 * subscribes to the engine's published current objection, adds each announced one to a bounded
 * list of recent objections and posts the rebuilt action list. Stopping releases the subscription
 * and forgets the list. generateObjectionActions picks the newer of the last recent objection and
 * the ones the caller just heard, puts its action first when it is under 300 s old, and trims the
 * list to five.
 */
#include "analysis/stages/ObjectionIntegrationManager.h"

#include "analysis/stages/StageNotifications.h"
#include "platform/Log.h"
#include "platform/text/Uuid.h"

namespace velko::stages {
namespace {

// The switch names every enumerator; the return after it handles a value outside them.
std::string iconOf(ObjectionType type) {
    switch (type) {
        case ObjectionType::price: return "💰";
        case ObjectionType::timing: return "⏰";
        case ObjectionType::competition: return "🏆";
        case ObjectionType::authority: return "👥";
        case ObjectionType::need: return "🎯";
        case ObjectionType::trust: return "🤝";
        case ObjectionType::concern: return "💭";
    }
    return "💭";
}

}  // namespace

ContextualAction objectionAction(ObjectionType type) {
    ContextualAction action;
    // Each call makes a new id, so two actions for the same type differ.
    action.id = Uuid::random();
    action.text = "Address " + displayName(type) + " objection";
    action.icon = iconOf(type);
    action.type = ContextualAction::ActionType::suggestion;
    return action;
}

ObjectionIntegrationManager::ObjectionIntegrationManager(Dependencies dependencies)
    : isObjectionDetectionActive(false, dependencies.loop),
      objectionIntegrationStatus({}, dependencies.loop),
      recentObjections({}, dependencies.loop),
      deps_(dependencies) {
    Log::line("🚫", "OBJECTION INTEGRATION", "Manager initialized");
}

void ObjectionIntegrationManager::startObjectionIntegration() {
    if (isObjectionDetectionActive.get()) return;
    // Stamped before subscribing, because the subscription delivers the current value at once and
    // the filter compares against this time.
    activeSince_ = deps_.loop.clock().wallNow();
    // The engine's last news from before this start is delivered at once and left out by time.
    announcements_ =
        deps_.currentObjection.subscribe([this](const std::optional<DetectedObjection>& objection) {
            if (objection && objection->timestamp >= activeSince_) objectionAnnounced(*objection);
        });
    isObjectionDetectionActive.set(true);
    objectionIntegrationStatus.set({ObjectionIntegrationStatus::Kind::active, {}});
    Log::line("🚫", "OBJECTION INTEGRATION", "Objection actions on");
}

void ObjectionIntegrationManager::stopObjectionIntegration() {
    if (!isObjectionDetectionActive.get()) return;
    // Releases the subscription taken at start before the state is cleared.
    announcements_.reset();
    isObjectionDetectionActive.set(false);
    objectionIntegrationStatus.set({});
    recentObjections.set({});
    Log::line("🚫", "OBJECTION INTEGRATION", "Objection actions off");
}

void ObjectionIntegrationManager::objectionAnnounced(const DetectedObjection& objection) {
    auto recent = recentObjections.get();
    recent.push_back(objection);
    // An eleventh objection pushes out the oldest, keeping ten.
    if (recent.size() > maxRecentObjections) recent.erase(recent.begin());
    recentObjections.set(std::move(recent));
    // The posted list holds only the objection action, built from an empty input list and the
    // updated recent objections.
    deps_.notifications.post(StageNotifications::objectionActionsGenerated,
                             {generateObjectionActions({})});
}

std::vector<ContextualAction> ObjectionIntegrationManager::generateObjectionActions(
    std::vector<ContextualAction> actions, const std::vector<DetectedObjection>& heardNow) const {
    // Inactive: the caller's list comes back untouched, not even trimmed.
    if (!isObjectionDetectionActive.get()) return actions;
    const auto recent = recentObjections.get();
    const DetectedObjection* latest = recent.empty() ? nullptr : &recent.back();
    for (const auto& objection : heardNow) {
        // Strictly newer: when the times are equal, the announced objection stays the latest.
        if (!latest || objection.timestamp > latest->timestamp) latest = &objection;
    }
    // An objection 299 s old gets an action; one 300 s old does not.
    if (latest && deps_.loop.clock().wallNow() - latest->timestamp < objectionActionAge) {
        actions.insert(actions.begin(), objectionAction(latest->type));
    }
    // The objection action sits first, so trimming drops actions from the tail of the caller's
    // list.
    if (actions.size() > maxActions) actions.resize(maxActions);
    return actions;
}

}  // namespace velko::stages
