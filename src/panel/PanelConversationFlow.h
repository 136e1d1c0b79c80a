#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "overlay/OverlayWindowManager.h"
#include "panel/ConversationFlowRules.h"
#include "panel/PanelObjections.h"
#include "panel/SmartPanelModel.h"
#include "panel/SmartPanelServices.h"
#include "panel/SmartPanelSizing.h"
#include "panel/SmartPersistentPanelViewModel.h"
#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/NotificationCenter.h"

namespace velko {

// The live conversation in the smart panel: recording clears the panel into its listening
// placeholder, each batch of the context store's actions becomes the panel's actions with the
// store's summary, and the participants and topics named in them its metadata. Main loop only,
// except where said.
class PanelConversationFlow {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        SmartPanelModel& model;
        SmartPanelSizing& sizing;
        OverlayWindowManager& windows;
        SmartPersistentPanelViewModel& viewModel;
        PanelObjections& objections;
        // The context store's summary text and its actions.
        std::function<std::string()> conversationSummary;
        std::function<Subscription(SmartPanelServices::ActionsReceiver)> receiveContextualActions;
    };

    explicit PanelConversationFlow(Dependencies deps);
    PanelConversationFlow(const PanelConversationFlow&) = delete;
    PanelConversationFlow& operator=(const PanelConversationFlow&) = delete;

    // The overlay's requests to start analysing and to close the response panel.
    void setupConversationFlowObservers();
    // Recording starts and stops, and the context store's actions, from one source each.
    void setupSingleSourceContextSystem();
    // The panel ended: recording, the overlay and the context store reach it no more, and
    // nothing it planned or was handed runs.
    void end();

    // The current tip changed (not its first value): the panel makes room for it, or shrinks
    // when it goes and no action is left.
    void handleCurrentTipChange(const std::optional<TipModel>& tip);

    // Recording started: the panel clears itself into its placeholder and says it listens half a
    // second later, unless a tip is showing by then.
    void handleMicrophoneStarted();
    // Listening stopped or paused: nothing is analysed until it goes on, and the panel says
    // neither that it analyses nor that it listens.
    void listeningEnded();
    void startUnifiedConversationFlow();
    void startConversationListening();
    void showListeningPlaceholder();
    // The overlay showed the panel for listening: the analysis is under way, and a tip left
    // from before that showing goes. A tip that came with or after it stays: every tip of the
    // conversation shows the panel again, and would otherwise vanish a tenth of a second later.
    void handleStartConversationAnalysis();

    // Each batch of the context store's actions, from any thread, becomes the panel's actions,
    // and the store's summary text its summary lines, in one change of the panel; participants
    // and topics are read out of the action texts.
    void receiveContextStoreActions(std::vector<ContextualAction> actions);
    void updateWithConversationData(const std::vector<ContextualAction>& actions,
                                    const std::vector<std::string>& summary,
                                    const std::map<std::string, std::vector<std::string>>& phases);
    void updateMetadataFromActions(const std::vector<ContextualAction>& actions);

private:
    // The batch's actions, summary lines (none: nothing said lately) and phases, as one change.
    void applyBatch(const std::vector<ContextualAction>& actions,
                    const std::optional<std::vector<std::string>>& summary,
                    const std::map<std::string, std::vector<std::string>>& phases);
    // The context store's summary text as summary lines.
    std::optional<std::vector<std::string>> storeSummaryLines() const;
    static void logStoreSummary(const std::optional<std::vector<std::string>>& lines);
    static void applyMetadata(SmartPanelFields& f, const ConversationFlowRules::Metadata& found);
    static void logMetadata(const ConversationFlowRules::Metadata& found);

    Dependencies deps_;
    TimePoint tipArrivedAt_{};  // when the current tip became current
    bool listening_ = false;    // from recording started or resumed to its stop or pause
    bool ended_ = false;
    DelayedCalls later_;
    std::vector<ObserverToken> observers_;
    Lifetime lifetime_;
};

}  // namespace velko
