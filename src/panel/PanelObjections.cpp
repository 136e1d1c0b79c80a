/*
 * Connects the objection detection engine and the objection actions bus to the smart panel's
 * model. Engine subscriptions write the current objection, detecting flag and history into the
 * model. Objection action batches from the bus are merged into the panel's actions a loop turn
 * later, remembered in leading_, and announced with a tip. leading_ is cleared by each new
 * objection and by forgetObjections; withObjectionActionsLeading uses it to keep those actions
 * ahead of later store batches while the objection is young enough. end() drops every subscription
 * and cancels pending turns.
 */
#include "panel/PanelObjections.h"

#include "analysis/stages/ObjectionIntegrationManager.h"
#include "analysis/stages/StageNotifications.h"
#include "coaching/ActionRules.h"
#include "overlay/OverlayNotifications.h"
#include "panel/PanelOrdering.h"
#include "platform/Log.h"

namespace velko {

namespace {

void panelLine(const std::string& text) {
    Log::print("[SmartPersistentPanel] " + text);
}

// Tip confidence used when the model holds no current objection.
constexpr float kObjectionTipConfidence = 0.8F;

}  // namespace

// deps is copied into deps_; later_ runs on the same loop.
PanelObjections::PanelObjections(Dependencies deps) : deps_(deps), later_(deps.loop) {}

void PanelObjections::end() {
    cancellables_.clear();
    observers_.clear();
    later_.cancelAll();
}

void PanelObjections::setupObjectionDetectionEngineIntegration() {
    auto* engine = deps_.objections;
    // Without an engine no subscription is made, so the model's objection fields are never written
    // from here.
    if (!engine) return;
    panelLine("Setting up ObjectionDetectionEngine integration...");
    cancellables_.push_back(engine->currentObjection.subscribe(
        [this](const std::optional<DetectedObjection>& objection) {
            handleObjectionDetected(objection);
        }));
    cancellables_.push_back(engine->isDetectingObjections.subscribe(
        [this](bool detecting) { updateObjectionDetectionState(detecting); }));
    cancellables_.push_back(
        engine->objectionHistory.subscribe([this](const std::vector<DetectedObjection>& history) {
            updateObjectionHistory(history);
        }));
    panelLine("ObjectionDetectionEngine integration complete");
}

void PanelObjections::setupObjectionIntegrationManagerIntegration() {
    panelLine("Setting up ObjectionIntegrationManager integration...");
    observers_.push_back(
        deps_.notifications.observe(stages::StageNotifications::objectionActionsGenerated,
                                    deps_.loop, [this](const ContextualActionBatch& batch) {
                                        // The batch's actions are copied out and integrated on the
                                        // next loop turn; end() cancels that turn if it has not
                                        // run yet.
                                        later_.nextTurn([this, actions = batch.actions] {
                                            integrateObjectionActions(actions);
                                        });
                                    }));
    if (auto* engine = deps_.objections) {
        // Passed on as it comes: nothing observes "ObjectionDetected" yet, and it needs no hop.
        cancellables_.push_back(engine->currentObjection.subscribe(
            [&notifications = deps_.notifications](const std::optional<DetectedObjection>& o) {
                // Only a present objection is posted; a cleared one posts nothing. This
                // subscription captures the notification center rather than this.
                if (o) notifications.post(overlay_notifications::objectionDetected, *o);
            }));
    }
    panelLine("ObjectionIntegrationManager integration complete");
}

void PanelObjections::handleObjectionDetected(const std::optional<DetectedObjection>& objection) {
    // leading_ is cleared even when the objection goes to none, so later store batches are not led
    // by the old objection's actions until integrateObjectionActions sets new ones.
    leading_.clear();
    deps_.model.update([&](auto& f) { f.currentObjection = objection; });
    if (!objection) return;
    deps_.model.update([](auto& f) { f.showingObjectionIndicator = true; });
    panelLine("Objection detected: " + displayName(objection->type));
    refreshActionsAfterObjection();
}

void PanelObjections::refreshActionsAfterObjection() {
    later_.nextTurn([this] {
        // Runs a loop turn later: an update that changes no field, then the height is
        // recalculated.
        deps_.model.update([](auto&) {});
        deps_.sizing.recalculatePanelHeight();
    });
}

void PanelObjections::updateObjectionDetectionState(bool detecting) {
    deps_.model.update([&](auto& f) {
        // The indicator follows the detecting flag, so detection stopping hides it even while an
        // objection is current.
        f.isDetectingObjections = detecting;
        f.showingObjectionIndicator = detecting;
    });
}

void PanelObjections::updateObjectionHistory(const std::vector<DetectedObjection>& history) {
    deps_.model.update([&](auto& f) { f.objectionHistory = history; });
}

void PanelObjections::integrateObjectionActions(const std::vector<ContextualAction>& actions) {
    // Remembered so that later store batches keep these actions in front; see
    // withObjectionActionsLeading.
    leading_ = actions;
    deps_.model.update([&](auto& f) {
        f.showingObjectionIndicator = true;
        f.dynamicActions = mergeObjectionActions(f.dynamicActions, actions);
    });
    // With no actions no tip is added; the height is recalculated after the tip either way.
    showObjectionTip(actions);
    deps_.sizing.recalculatePanelHeight();
    Log::line("🎯", "OBJECTION INTEGRATION",
              "Integrated " + std::to_string(actions.size()) + " objection-specific actions");
}

void PanelObjections::forgetObjections() {
    leading_.clear();
    deps_.model.update([](auto& f) {
        f.currentObjection.reset();
        // The indicator falls back to whether detection is running, rather than simply going off.
        f.showingObjectionIndicator = f.isDetectingObjections;
        f.objectionHistory.clear();
    });
}

std::vector<ContextualAction> PanelObjections::withObjectionActionsLeading(
    const std::vector<ContextualAction>& incoming) const {
    const auto& objection = deps_.model.fields().currentObjection;
    // Age is wall time now minus the objection's timestamp. An objection whose age has reached
    // objectionActionAge no longer leads, and the batch comes back unchanged.
    const bool current = objection && deps_.loop.clock().wallNow() - objection->timestamp <
                                          stages::ObjectionIntegrationManager::objectionActionAge;
    if (leading_.empty() || !current) return incoming;
    return mergeObjectionActions(incoming, leading_);
}

void PanelObjections::showObjectionTip(const std::vector<ContextualAction>& actions) {
    if (actions.empty()) return;
    // The text comes from the first action only; confidence comes from the model's current
    // objection, or 0.8 when there is none.
    TipModel tip = TipModel::make("Objection detected! " + actions.front().text,
                                  TipModel::TipType::insight, deps_.loop.clock());
    tip.source = "Objection Handler";
    tip.confidence = deps_.model.fields().currentObjection
                         ? deps_.model.fields().currentObjection->confidence
                         : kObjectionTipConfidence;
    deps_.viewModel.addTip(tip);
}

}  // namespace velko
