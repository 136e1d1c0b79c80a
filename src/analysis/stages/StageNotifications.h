#pragma once

namespace velko::stages {

// The bus names the stage coaching posts and observes.
struct StageNotifications {
    // Object: the StageTransition of a change of the detector's stage.
    static constexpr const char* conversationStageChanged = "ConversationStageChanged";
    // Object: a TipModel for the smart panel.
    static constexpr const char* displaySmartPanelTip = "DisplaySmartPanelTip";
    // Object: a UserInfo map of "stage" (ConversationStage), "confidence" (float) and "context"
    // (text), for a stage detected with confidence above 0.7.
    static constexpr const char* conversationStageUpdate = "ConversationStageUpdate";
    // Object: the text of one transcript batch; feeds the stage detector while stage-aware
    // coaching is on.
    static constexpr const char* transcriptBatchProcessed = "TranscriptBatchProcessed";
    // User info: "actions", the std::vector<ContextualAction> of a newly announced objection,
    // for the smart panel to put in front of its list.
    static constexpr const char* objectionActionsGenerated = "ObjectionActionsGenerated";
    // For the smart panel, which observes them; nothing posts them yet.
    static constexpr const char* stageIntegrationStatusChanged = "StageIntegrationStatusChanged";
    static constexpr const char* stageCoachingGenerated = "StageCoachingGenerated";
};

}  // namespace velko::stages
