#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace velko {

// One action the action pipeline offers for the live conversation. The conversation memory and
// the speech manager only pass these on; the smart panel reads them.
struct ContextualAction {
    enum class ActionType { question, suggestion, followUp };

    std::string id;
    std::string title;
    std::string detail;
    double confidence = 0;
    std::string icon;  // one emoji
    ActionType type = ActionType::suggestion;
};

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
    std::vector<std::string> conversationContext;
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
