#pragma once

#include <string>
#include <vector>

#include "insight/Coaching.h"
#include "insight/ConversationStage.h"
#include "platform/Channel.h"

namespace velko {

// A list of contextual actions for the smart panel.
struct ContextualActionBatch {
    std::vector<ContextualAction> actions;
};

// A stage detected with confidence, and the context that says so.
struct StageUpdate {
    ConversationStage stage{};
    float confidence = 0;
    std::string context;
};

// The conversation memory's batches of actions for the smart panel. Nothing posts it: the panel
// takes the memory's actions from its stream (DesktopShell); the overlay's root still observes it.
inline constexpr Channel<ContextualActionBatch> contextualActionsUpdate{"ContextualActionsUpdate"};
// A stage announced by the stage services or the intelligence orchestrator; nothing observes it.
inline constexpr Channel<StageUpdate> conversationStageUpdate{"ConversationStageUpdate"};

}  // namespace velko
