#pragma once

#include <string>
#include <vector>

#include "analysis/stages/ObjectionIntegrationManager.h"
#include "coaching/EnhancedActionContext.h"
#include "insight/AnalysisEngines.h"
#include "model/Addressee.h"

namespace velko::coaching {

// Stable: actions of equal display priority keep their order.
std::vector<ContextualAction> sortActionsByPriority(std::vector<ContextualAction> actions);

// Three actions with pairwise different icons: the first definition, question, suggestion and
// follow-up in turn, then any other, then the fillers. Always three, for any input.
std::vector<ContextualAction> selectDiverseActions(const std::vector<ContextualAction>& actions);

// The rule stage: topic, person and follow-up actions, filtered for relevance (the fallback when
// nothing is relevant), sorted and reduced to three.
std::vector<ContextualAction> generateEntityActions(
    const std::vector<TopicImportance>& topics, const std::vector<std::string>& participants,
    const std::vector<ExtractedEntity>& entities, const std::vector<ConversationSegment>& segments);

// The stage's suggestion for `addressee`, from the lower-cased conversation text.
std::string stageActionText(ConversationStage stage, const Addressee& addressee,
                            const std::string& lowerConversation);

// The contextual actions of each analysis cycle: rule actions from the conversation's topics,
// people and speakers, then the topic coaching, the latest objection and the stage in front, and
// a varied pick of three. Nothing here asks the language model.
//
// Threads: any; calls are independent apart from the context source's reuse.
class IntegratedActionGenerator final : public velko::ActionResolutionPipeline {
public:
    IntegratedActionGenerator(EnhancedContextSource& context,
                              TopicAwareCoachingEngine& topicCoaching,
                              stages::ObjectionIntegrationManager& objections);

    // None (no segments, or too little said yet by nobody in particular), else exactly three.
    std::vector<ContextualAction> generateIntegratedActions(
        const std::vector<ConversationSegment>& segments) override;

    // At most one stage suggestion put in front of `actions`.
    std::vector<ContextualAction> applyStageSpecificCoaching(
        std::vector<ContextualAction> actions, const std::vector<ConversationSegment>& segments);

private:
    EnhancedContextSource& context_;
    TopicAwareCoachingEngine& topicCoaching_;
    stages::ObjectionIntegrationManager& objections_;
};

}  // namespace velko::coaching
