#pragma once

#include <optional>
#include <string>
#include <vector>

#include "insight/Coaching.h"
#include "insight/ConversationStage.h"
#include "insight/Objections.h"
#include "insight/Screen.h"
#include "insight/Topics.h"
#include "model/ConversationSegment.h"

namespace velko::coaching {

// One topic of the recent conversation with its weight for the rules (relevance times 10).
struct TopicImportance {
    std::string topic;
    double importance = 0;
};

// What the engines made of a short run of recent segments: the material both the periodic
// actions and the answer to a clicked action are built from.
struct EnhancedActionContext {
    std::vector<TopicImportance> topics;
    std::vector<ExtractedEntity> entities;
    std::vector<DetectedObjection> objections;
    ConversationStage conversationStage = ConversationStage::discovery;
    std::vector<StageTransition> stageTransitions;  // none as gathered
    std::optional<PersonalizationContext> personalizationContext;
    std::vector<ActionableInsight> multiModalInsights;
    std::optional<std::string> stageSpecificContext;
};

// Gathers the enhanced context of a list of segments. Never fails; may block (it asks the
// engines in turn): call it from pool workers. Calls come from several threads at once.
class EnhancedContextSource {
public:
    virtual ~EnhancedContextSource() = default;
    virtual EnhancedActionContext gatherEnhancedContext(
        const std::vector<ConversationSegment>& segments) = 0;
};

}  // namespace velko::coaching
