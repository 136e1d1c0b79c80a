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
#include "platform/Subscription.h"

namespace velko {

// What the smart panel reads of the services around it. Each may be missing (in tests, or before
// anyone has signed in); the panel then does without it, as its comment says.
struct SmartPanelServices {
    using ActionsReceiver = std::function<void(const std::vector<ContextualAction>&)>;

    // The context store's current summary text, read at each batch of the store's actions;
    // without it the summary lines stay at their placeholder.
    std::function<std::string()> conversationSummary = {};
    // Subscribes the receiver to the context store's contextual actions until the answered
    // subscription ends; without it the panel gets no actions from the analysis cycle.
    std::function<Subscription(ActionsReceiver)> receiveContextualActions = {};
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
