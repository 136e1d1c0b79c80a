#pragma once

#include <optional>
#include <vector>

#include "analysis/stages/ObjectionDetectionEngine.h"
#include "panel/SmartPanelModel.h"
#include "panel/SmartPanelSizing.h"
#include "panel/SmartPersistentPanelViewModel.h"
#include "platform/DelayedCalls.h"
#include "platform/NotificationCenter.h"

namespace velko {

// The objection engines in the smart panel: the current objection, the detecting flag and the
// history in the status strip, and the objection actions merged into the panel's list with a
// tip. Main loop only.
class PanelObjections {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        SmartPanelModel& model;
        SmartPanelSizing& sizing;
        SmartPersistentPanelViewModel& viewModel;
        // Without it the objection indicator stays off.
        stages::ObjectionDetectionEngine* objections;
    };

    explicit PanelObjections(Dependencies deps);
    PanelObjections(const PanelObjections&) = delete;
    PanelObjections& operator=(const PanelObjections&) = delete;

    void setupObjectionDetectionEngineIntegration();
    void setupObjectionIntegrationManagerIntegration();
    // The panel ended: the engines and the bus reach it no more, and nothing it planned runs.
    void end();

    void handleObjectionDetected(const std::optional<DetectedObjection>& objection);
    void refreshActionsAfterObjection();
    void updateObjectionDetectionState(bool detecting);
    void updateObjectionHistory(const std::vector<DetectedObjection>& history);
    void integrateObjectionActions(const std::vector<ContextualAction>& actions);
    void showObjectionTip(const std::vector<ContextualAction>& actions);

    // A new conversation: the last one's objection, its strip and its actions are not this
    // one's.
    void forgetObjections();

    // A batch of the context store's actions about to become the panel's: the objection actions
    // merged last lead it, as they did the list they were merged into, while their objection is
    // still the panel's current one and young enough to be acted on.
    std::vector<ContextualAction> withObjectionActionsLeading(
        const std::vector<ContextualAction>& incoming) const;

private:
    Dependencies deps_;
    // The objection actions merged last; cleared by each new objection until its own arrive.
    std::vector<ContextualAction> leading_;
    DelayedCalls later_;
    std::vector<Subscription> cancellables_;
    std::vector<ObserverToken> observers_;
};

}  // namespace velko
