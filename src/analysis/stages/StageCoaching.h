#pragma once

#include <optional>
#include <string>
#include <vector>

#include "insight/ConversationStage.h"
#include "insight/Objections.h"
#include "platform/Clock.h"

namespace velko::stages {

// The fixed coaching material of one stage.
struct StageContext {
    std::string objective;
    std::vector<std::string> keyBehaviors;
    std::vector<std::string> successMetrics;
    std::string primaryAction;
    std::string quickTip;
    std::vector<std::string> commonChallenges;
};

// One piece of stage coaching, as the transition manager builds it from its built-in texts.
struct StageSpecificCoaching {
    enum class CoachingType { transition, stageSpecific, incremental };

    ConversationStage stage = ConversationStage::discovery;
    CoachingType coachingType = CoachingType::incremental;
    std::string primaryMessage;
    std::vector<std::string> actionableSteps;
    StageContext stageContext;
    float confidence = 0;
    WallTime timestamp;
};

// One processed transition and the coaching it brought.
struct StageTransitionEvent {
    StageTransition transition;
    std::optional<StageSpecificCoaching> coaching;
    WallTime timestamp;
};

// One coaching of the confidence pipeline; only confidenceThreshold is produced so far.
struct StageCoachingEvent {
    enum class CoachingTrigger { confidenceThreshold, manualRequest, contextChange };

    StageSpecificCoaching coaching;
    CoachingTrigger trigger = CoachingTrigger::confidenceThreshold;
    WallTime timestamp;
};

StageContext makeStageContext(ConversationStage stage);

// The message of a change of stage; pairs without their own line get the quick tip of `to`.
std::string transitionMessage(const StageTransition& transition, const StageContext& context);
// The first three key behaviours, each after "• ".
std::vector<std::string> keyBehaviorSteps(const StageContext& context);

StageSpecificCoaching generateTransitionCoaching(const StageTransition& transition, WallTime now);
StageSpecificCoaching generateStageSpecificCoaching(ConversationStage stage, float confidence,
                                                    WallTime now);
StageSpecificCoaching generateIncrementalCoaching(ConversationStage stage, float confidence,
                                                  WallTime now);

}  // namespace velko::stages
