#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionDetectionEngine.h"
#include "coaching/ActionResolver.h"
#include "coaching/CoachingPersonalizationEngine.h"
#include "coaching/SuggestionTrackingManager.h"
#include "insight/Coaching.h"
#include "panel/ActionContextRetrieval.h"
#include "panel/TranscriptPage.h"

namespace velko {

// What the smart panel reads of the services around it. Each may be missing (in tests, or before
// anyone has signed in); the panel then does without it, as its comment says.
struct SmartPanelServices {
    using ActionsReceiver = std::function<void(const std::vector<ContextualAction>&)>;

    // The detector's stage and confidence, for a re-read; none where no detector runs.
    std::function<std::optional<stages::StageInfo>()> stageInfo = {};
    // The context store's current summary text, read at each batch of the store's actions;
    // without it the summary lines stay at their placeholder.
    std::function<std::string()> conversationSummary = {};
    // Makes the receiver the context store's one receiver of the analysis cycle's actions;
    // without it the actions reach the panel only as "ContextualActionsUpdate".
    std::function<void(ActionsReceiver)> receiveContextualActions = {};
    // The action pipeline that answers clicked actions, and the context it is given; without
    // them a click is answered with a fixed coaching text.
    coaching::ActionResolver* actionResolver = nullptr;
    ActionContextRetrieval* actionContext = nullptr;
    // The objection engine whose current objection, detecting flag and history the status strip
    // shows; without it the objection indicator stays off.
    stages::ObjectionDetectionEngine* objections = nullptr;
    // What the user does with the suggestions shown, and the coaching profile learnt from it;
    // without them clicks are not tracked and no personalised actions join the list.
    coaching::SuggestionTrackingManager* tracker = nullptr;
    coaching::CoachingPersonalizationEngine* personalization = nullptr;
    // The speaker-aware transcript the transcript page copies; without it the page is empty.
    TranscriptPage::Source transcript = {};
};

}  // namespace velko
