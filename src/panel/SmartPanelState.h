#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "overlay/OverlayWindowManager.h"
#include "panel/PanelConversationFlow.h"
#include "panel/PanelObjections.h"
#include "panel/PanelOrdering.h"
#include "panel/PanelPersonalization.h"
#include "panel/PanelServiceStatus.h"
#include "panel/PanelStageRow.h"
#include "panel/SmartPanelModel.h"
#include "panel/SmartPanelServices.h"
#include "panel/SmartPanelSizing.h"
#include "panel/SmartPersistentPanelViewModel.h"
#include "platform/DelayedCalls.h"
#include "platform/Subject.h"
#include "platform/UserDefaults.h"

namespace velko {

// The smart panel's state: one object for the life of the overlay's root view, however often the
// panel is shown and hidden, so that its observers are registered once and a hidden panel's
// widgets leave nothing behind. It owns the panel's fields (SmartPanelModel) and the parts that
// write them, each with one job: its size (SmartPanelSizing), the live conversation
// (PanelConversationFlow), the stage row (PanelStageRow), the objection engines
// (PanelObjections), suggestion tracking and personalisation (PanelPersonalization) and the
// outage lines (PanelServiceStatus). Here: the panel's appearance, its connections made once,
// the header's toggles, and the entry points the root view and the views use. Main loop only.
class SmartPanelState : public SmartPanelMetrics {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        OverlayWindowManager& windows;
        SmartPersistentPanelViewModel& viewModel;
        SmartPanelBindings& bindings;
        // The voice question's confirmation keys, reset when speech is handed on.
        UserDefaults& defaults;
        SmartPanelServices services;
    };

    explicit SmartPanelState(Dependencies deps);
    SmartPanelState(const SmartPanelState&) = delete;
    SmartPanelState& operator=(const SmartPanelState&) = delete;

    const SmartPanelFields& fields() const { return model_.fields(); }
    // Changes fields and tells the views.
    void update(const std::function<void(SmartPanelFields&)>& change) { model_.update(change); }
    // Sent after every change of the fields.
    const Signal& changed() const { return model_.changed(); }

    // The panel came on screen: its observers once, and its fade-in the first time.
    void handlePanelAppear();
    // The panel's connections to the conversation and the engines, once: made when the overlay
    // comes on screen, before the panel first shows (the root does it), or at the latest then.
    void connectToConversation();
    // The panel ended (its window manager may go first): every part stops observing and
    // cancels what it planned, and no later appearance connects it again, though the state
    // lives on with its view.
    void end();
    // The overlay window was put back to 450 x 140 under the panel (the full analysis mode): the
    // panel's size follows, so that the next recalculation sizes the window again.
    void windowReturnedToBaseSize() { sizing_.windowReturnedToBaseSize(); }

    double calculateContentHeight() const { return sizing_.calculateContentHeight(); }
    void recalculatePanelHeight() { sizing_.recalculatePanelHeight(); }
    void fitToContent() { sizing_.fitToContent(); }
    void contractToBaseSize() { sizing_.contractToBaseSize(); }

    // Each batch of the context store's actions, from any thread.
    void receiveContextStoreActions(std::vector<ContextualAction> actions) {
        flow_.receiveContextStoreActions(std::move(actions));
    }
    void updateMetadataFromActions(const std::vector<ContextualAction>& actions) {
        flow_.updateMetadataFromActions(actions);
    }

    // The new questions, then the new suggestions, then at most three of the current actions
    // that none of the new ones already covers (by their first ten characters).
    static std::vector<ContextualAction> mergeObjectionActions(
        const std::vector<ContextualAction>& newActions,
        const std::vector<ContextualAction>& current) {
        return velko::mergeObjectionActions(current, newActions);
    }

    void trackSuggestion(const ContextualAction& action, coaching::SuggestionInteractionType kind) {
        personalization_.trackSuggestion(action, kind);
    }
    void integratePersonalizedActions() { personalization_.integratePersonalizedActions(); }

    // The header's toggles.
    void toggleSummary();
    void toggleTranscript();
    // Loads the transcript page's segments and shows the page; the transcript page sets it.
    std::function<void()> loadTranscript;

private:
    void setupIntegrationsOnce();
    void listenForTips();

    Dependencies deps_;
    SmartPanelModel model_;
    SmartPanelSizing sizing_;
    PanelObjections objections_;  // before the flow, which reads its objection actions
    PanelConversationFlow flow_;
    PanelStageRow stageRow_;
    PanelPersonalization personalization_;
    PanelServiceStatus serviceStatus_;
    bool observersSetup_ = false;
    bool connected_ = false;
    bool ended_ = false;
    bool tipSeen_ = false;
    DelayedCalls later_;
    Subscription tipSubscription_;
};

}  // namespace velko
