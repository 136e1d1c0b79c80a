#pragma once

#include <string>
#include <vector>

#include "coaching/CoachingPersonalizationEngine.h"
#include "coaching/SuggestionTrackingManager.h"
#include "panel/SmartPanelModel.h"
#include "panel/TranscriptPage.h"
#include "platform/DelayedCalls.h"

namespace velko {

// Suggestion tracking and personalised coaching in the smart panel: the actions shown are
// registered with the tracker once each, clicks are recorded, and the coaching profile learnt
// from them brings personalised actions to the front of the list. Main loop only.
class PanelPersonalization {
public:
    struct Dependencies {
        MainLoop& loop;
        SmartPanelModel& model;
        // Without them clicks are not tracked and no personalised actions join the list.
        coaching::SuggestionTrackingManager* tracker;
        coaching::CoachingPersonalizationEngine* personalization;
        // What was said, for the personalised texts.
        TranscriptPage::Source transcript;
    };

    explicit PanelPersonalization(Dependencies deps);
    PanelPersonalization(const PanelPersonalization&) = delete;
    PanelPersonalization& operator=(const PanelPersonalization&) = delete;

    void setupPersonalizedCoaching();
    // The panel ended: the coaching engines reach it no more, and nothing it planned runs.
    void end();
    // Registers the actions of the list with the tracker as shown, once each.
    void presentActions();
    void trackSuggestion(const ContextualAction& action, coaching::SuggestionInteractionType kind);
    void handlePersonalizationUpdate(const coaching::UserCoachingProfile& profile);
    void loadPersonalizedSuggestions();
    void integratePersonalizedActions();
    void handleEffectivenessReport(const coaching::SuggestionEffectivenessReport& report);
    void refreshTrackingStatistics();
    // A personalised suggestion as an action of the list.
    static ContextualAction personalizedAction(const coaching::PersonalizedSuggestion& suggestion);

private:
    Dependencies deps_;
    DelayedCalls later_;
    std::vector<Subscription> cancellables_;
    std::vector<std::string> presentedIds_;  // the list last registered with the tracker
};

}  // namespace velko
