#pragma once

#include <string>

#include "insight/InsightNotifications.h"
#include "insight/Objections.h"
#include "platform/Channel.h"

namespace velko::stages {

// The bus names the stage coaching posts and observes.
struct StageNotifications {
    // A change of the detector's stage.
    static constexpr Channel<StageTransition> conversationStageChanged{"ConversationStageChanged"};
    // The text of one transcript batch; feeds the stage detector while stage-aware coaching is
    // on. Nothing posts it, so that feed stays idle.
    static constexpr Channel<std::string> transcriptBatchProcessed{"TranscriptBatchProcessed"};
    // The actions of a newly announced objection, for the smart panel to put in front of its
    // list.
    static constexpr Channel<ContextualActionBatch> objectionActionsGenerated{
        "ObjectionActionsGenerated"};
};

}  // namespace velko::stages
