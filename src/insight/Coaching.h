#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko {

// One action the action pipeline offers for the live conversation. The conversation memory and
// the speech manager only pass these on; the smart panel shows them and answers a clicked one.
struct ContextualAction {
    // Only the first four are made; the rest keep the kinds and their priorities complete.
    enum class ActionType {
        question,
        suggestion,
        followUp,
        definition,
        insight,
        rapport,
        demonstration,
        clarification,
        benefit,
        pricing,
        objectionHandling,
        nextSteps,
        elaboration,
        momentum,
        reassurance,
        deepDive,
        valueProposition,
        stakeholderMapping,
        needBuilding,
        urgencyBuilding,
        socialProof,
        connection,
        exploration,
    };

    std::string id;    // upper-case UUID text
    std::string icon;  // one emoji
    std::string text;  // what the user reads, and what the model is asked about
    ActionType type = ActionType::suggestion;

    // An action is its id: a copy with another text is still the same action.
    bool operator==(const ContextualAction& other) const { return id == other.id; }
};

// The case name, as logs and tracking metadata write a type ("objectionHandling").
std::string actionTypeName(ContextualAction::ActionType type);
// Higher shows first.
int displayPriority(ContextualAction::ActionType type);

enum class CoachingSuggestionType { suggestion, warning, insight, nextAction };
enum class SuggestionPriority { low, medium, high, urgent };

// One coaching line of the speech manager's pause analyses.
struct CoachingSuggestion {
    CoachingSuggestionType type = CoachingSuggestionType::suggestion;
    std::string text;
    float confidence = 0;
    SuggestionPriority priority = SuggestionPriority::medium;
    WallTime timestamp;
};

// What the personalisation engine is told about the moment a summary is made for.
struct PersonalizationContext {
    // The recent conversation, in any order (the memory's is most useful first).
    std::vector<ConversationSegment> conversation;
    std::string currentStage;
    std::vector<std::string> participants;
    WallTime timeContext;
    std::optional<std::string> screenContent;
};

// The stage pipeline's coaching for a pause of the speaker: the current stage's quick tip, once
// stage-aware coaching is on. Any thread; never throws.
class StagePauseCoaching {
public:
    virtual ~StagePauseCoaching() = default;
    virtual void generatePauseBasedCoaching(const std::string& context) = 0;
};

}  // namespace velko
