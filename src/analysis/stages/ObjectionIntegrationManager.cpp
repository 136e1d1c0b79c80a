#include "analysis/stages/ObjectionIntegrationManager.h"

#include "platform/Log.h"
#include "platform/text/Uuid.h"

namespace velko::stages {
namespace {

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
    action.id = Uuid::random();
    action.text = "Address " + displayName(type) + " objection";
    action.icon = iconOf(type);
    action.type = ContextualAction::ActionType::suggestion;
    return action;
}

ObjectionIntegrationManager::ObjectionIntegrationManager(MainLoop& loop)
    : isObjectionDetectionActive(false, loop),
      objectionIntegrationStatus({}, loop),
      recentObjections({}, loop),
      loop_(loop) {
    Log::line("🚫", "OBJECTION INTEGRATION", "Manager initialized");
}

std::vector<ContextualAction> ObjectionIntegrationManager::generateObjectionActions(
    std::vector<ContextualAction> actions) const {
    if (!isObjectionDetectionActive.get()) return actions;
    const auto recent = recentObjections.get();
    if (!recent.empty() && loop_.clock().wallNow() - recent.back().timestamp < objectionActionAge) {
        actions.insert(actions.begin(), objectionAction(recent.back().type));
    }
    if (actions.size() > maxActions) actions.resize(maxActions);
    return actions;
}

}  // namespace velko::stages
