// The smart panel's connections to the engines: the objection engine's state and actions,
// suggestion tracking and the personalised coaching.

#include <algorithm>

#include "analysis/stages/StageNotifications.h"
#include "coaching/ActionRules.h"
#include "overlay/OverlayNotifications.h"
#include "panel/SmartPanelState.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

// Every log line of this file carries the panel's tag in front.
void panelLine(const std::string& text) {
    Log::print("[SmartPersistentPanel] " + text);
}

// At most this many current actions follow the new objection actions.
constexpr std::size_t kKeptCurrentActions = 3;
// Length of the lower-cased start of a current action that a new action must contain for the
// current one to be dropped.
constexpr std::size_t kCoveredPrefix = 10;
// Tip confidence used when no objection is held.
constexpr float kObjectionTipConfidence = 0.8F;

// What was said, for the personalised texts: the speaker-aware transcript, never the summary.
std::vector<ConversationSegment> conversationSegments(const TranscriptPage::Source& transcript) {
    std::vector<ConversationSegment> said;
    // No transcript source gives an empty list.
    if (!transcript) return said;
    for (const auto& segment : transcript()) {
        said.push_back(
            {"", segment.text, speakerLabel(segment.speaker), segment.timestamp, {}, {}});
    }
    return said;
}

}  // namespace

// Without the objection engine nothing is subscribed. Otherwise the current objection, the
// detecting flag and the history each feed the model, and the subscriptions live in cancellables_.
void SmartPanelState::setupObjectionDetectionEngineIntegration() {
    auto* engine = deps_.services.objections;
    if (!engine) return;
    panelLine("Setting up ObjectionDetectionEngine integration...");
    cancellables_.push_back(engine->currentObjection.subscribe(
        [this](const std::optional<DetectedObjection>& objection) {
            handleObjectionDetected(objection);
        }));
    cancellables_.push_back(engine->isDetectingObjections.subscribe(
        [this](bool detecting) { updateObjectionDetectionState(detecting); }));
    cancellables_.push_back(
        engine->objectionHistory.subscribe([this](const std::vector<DetectedObjection>& history) {
            updateObjectionHistory(history);
        }));
    panelLine("ObjectionDetectionEngine integration complete");
}

void SmartPanelState::setupObjectionIntegrationManagerIntegration() {
    panelLine("Setting up ObjectionIntegrationManager integration...");
    // The actions arrive in the notification's "actions" entry; a notification without them, or
    // with another type there, is ignored.
    integrationObservers_.push_back(deps_.notifications.observe(
        stages::StageNotifications::objectionActionsGenerated, deps_.loop,
        [this](const Notification& note) {
            auto actions = note.userInfoAs<std::vector<ContextualAction>>("actions");
            if (!actions) return;
            // The actions are moved into the deferred call and merged on the next turn.
            later_.nextTurn(
                [this, actions = std::move(*actions)] { integrateObjectionActions(actions); });
        }));
    if (auto* engine = deps_.services.objections) {
        // Passed on as it comes: nothing observes "ObjectionDetected" yet, and it needs no hop.
        cancellables_.push_back(engine->currentObjection.subscribe(
            [&notifications = deps_.notifications](const std::optional<DetectedObjection>& o) {
                // An empty objection posts nothing; a present one is posted with the objection
                // itself.
                if (o) notifications.post(overlay_notifications::objectionDetected, *o);
            }));
    }
    panelLine("ObjectionIntegrationManager integration complete");
}

void SmartPanelState::handleObjectionDetected(const std::optional<DetectedObjection>& objection) {
    // The objection is stored even when empty, so a cleared objection clears the field; the
    // indicator is not turned off here.
    update([&](auto& f) { f.currentObjection = objection; });
    if (!objection) return;
    update([](auto& f) { f.showingObjectionIndicator = true; });
    panelLine("Objection detected: " + displayName(objection->type));
    // Only a present objection shows the indicator and schedules the refresh.
    refreshActionsAfterObjection();
}

void SmartPanelState::refreshActionsAfterObjection() {
    // On the next turn, an update that changes no field is made and the height is recalculated.
    later_.nextTurn([this] {
        update([](auto&) {});
        recalculatePanelHeight();
    });
}

void SmartPanelState::updateObjectionDetectionState(bool detecting) {
    update([&](auto& f) {
        // The indicator follows the detecting flag, so it hides when detection stops, even while
        // an objection is held.
        f.isDetectingObjections = detecting;
        f.showingObjectionIndicator = detecting;
    });
}

void SmartPanelState::updateObjectionHistory(const std::vector<DetectedObjection>& history) {
    update([&](auto& f) { f.objectionHistory = history; });
}

void SmartPanelState::integrateObjectionActions(const std::vector<ContextualAction>& actions) {
    update([&](auto& f) {
        f.showingObjectionIndicator = true;
        // Calls the member mergeObjectionActions below, new actions first and the current list
        // second. Unlike the function in PanelOrdering, it applies no overall cap.
        f.dynamicActions = mergeObjectionActions(actions, f.dynamicActions);
    });
    // The tip is built from the first new action; the height is recalculated once the list has
    // changed.
    showObjectionTip(actions);
    recalculatePanelHeight();
    Log::line("🎯", "OBJECTION INTEGRATION",
              "Integrated " + std::to_string(actions.size()) + " objection-specific actions");
}

std::vector<ContextualAction> SmartPanelState::mergeObjectionActions(
    const std::vector<ContextualAction>& newActions, const std::vector<ContextualAction>& current) {
    using Type = ContextualAction::ActionType;
    std::vector<ContextualAction> merged;
    // New questions come first, then new suggestions; new actions of other kinds are not kept.
    for (const Type type : {Type::question, Type::suggestion}) {
        std::ranges::copy_if(newActions, std::back_inserter(merged),
                             [type](const ContextualAction& a) { return a.type == type; });
    }
    // A current action is covered when the lower-cased first ten characters of its text appear
    // inside the lower-cased text of any new action, counting new actions of every kind, even
    // those not kept.
    const auto covered = [&](const ContextualAction& existing) {
        const std::string prefix = Text::prefix(Text::lowercased(existing.text), kCoveredPrefix);
        return std::ranges::any_of(newActions, [&](const ContextualAction& added) {
            return Text::contains(Text::lowercased(added.text), prefix);
        });
    };
    // Only kept actions count toward the three. With current [A, B, C, D] and B covered, A, C and
    // D follow the new ones, so the result can hold all the new actions plus three.
    std::size_t kept = 0;
    for (const auto& existing : current) {
        if (kept == kKeptCurrentActions) break;
        if (covered(existing)) continue;
        merged.push_back(existing);
        ++kept;
    }
    return merged;
}

void SmartPanelState::showObjectionTip(const std::vector<ContextualAction>& actions) {
    // No tip for an empty list.
    if (actions.empty()) return;
    TipModel tip = TipModel::make("Objection detected! " + actions.front().text,
                                  TipModel::TipType::insight, deps_.loop.clock());
    tip.source = "Objection Handler";
    // The held objection's confidence when there is one, else 0.8.
    tip.confidence =
        fields_.currentObjection ? fields_.currentObjection->confidence : kObjectionTipConfidence;
    deps_.viewModel.addTip(tip);
}

// MARK: suggestion tracking and personalisation

namespace {

using coaching::PersonalizedSuggestionType;
using Type = ContextualAction::ActionType;

// Definition and clarification both count as clarification; every kind not named counts as
// suggestion.
PersonalizedSuggestionType suggestionType(Type type) {
    switch (type) {
        case Type::question: return PersonalizedSuggestionType::question;
        case Type::followUp: return PersonalizedSuggestionType::followUp;
        case Type::definition:
        case Type::clarification: return PersonalizedSuggestionType::clarification;
        case Type::objectionHandling: return PersonalizedSuggestionType::objection;
        default: return PersonalizedSuggestionType::suggestion;
    }
}

// Cap after personalised actions are put in front; the next constant is the text length shown in
// tracking logs.
constexpr std::size_t kMaxActionsWithPersonalized = 6;
constexpr std::size_t kTrackedTextPrefix = 30;

}  // namespace

void SmartPanelState::presentActions() {
    auto* tracker = deps_.services.tracker;
    if (!tracker) return;
    std::vector<std::string> ids;
    for (const auto& action : fields_.dynamicActions) ids.push_back(action.id);
    // The same ids in the same order were already registered, so nothing is sent.
    if (ids == presentedIds_) return;
    std::vector<std::string> previous;
    for (const auto& action : fields_.dynamicActions) previous.push_back(action.text);
    // On a change, every action in the list is registered, earlier ones included, each with the
    // texts of the whole list as context.
    for (const auto& action : fields_.dynamicActions) {
        tracker->trackPresentedSuggestion(
            action.id, action.text, suggestionType(action.type),
            coaching::SuggestionContext{caseName(fields_.currentStage),
                                        fields_.conversationParticipants, std::nullopt, previous,
                                        deps_.loop.clock().wallNow()});
    }
    presentedIds_ = std::move(ids);
}

void SmartPanelState::trackSuggestion(const ContextualAction& action,
                                      coaching::SuggestionInteractionType kind) {
    auto* tracker = deps_.services.tracker;
    if (!tracker) return;
    coaching::ValueMap metadata{
        {"action_text", action.text},
        {"action_type", actionTypeName(action.type)},
        {"conversation_stage", caseName(fields_.currentStage)},
        {"participants_count", fields_.conversationParticipants.size()},
        {"session_actions_count", tracker->currentSessionSuggestions.get()},
    };
    tracker->recordInteraction(action.id, kind, std::move(metadata));
    // The text is cut to thirty characters and "..." is added whatever its length.
    Log::line("🎯", "TRACKING",
              "Tracked suggestion: " + std::string(coaching::rawValue(kind)) + " - '" +
                  Text::prefix(action.text, kTrackedTextPrefix) + "...'");
}

void SmartPanelState::setupPersonalizedCoaching() {
    auto* engine = deps_.services.personalization;
    Log::line("🎯", "PERSONALIZATION", "Setting up personalized coaching system...");
    if (engine) {
        cancellables_.push_back(engine->personalizationUpdatedPublisher.subscribe(
            [this](const coaching::UserCoachingProfile& profile) {
                handlePersonalizationUpdate(profile);
            }));
        cancellables_.push_back(engine->suggestionEffectivenessPublisher.subscribe(
            [this](const coaching::SuggestionEffectivenessReport& report) {
                handleEffectivenessReport(report);
            }));
        // One busy flag sets both the loading state and the indicator.
        cancellables_.push_back(engine->isPersonalizing.subscribe([this](bool personalizing) {
            update([&](auto& f) {
                f.isLoadingPersonalization = personalizing;
                f.showPersonalizationIndicator = personalizing;
            });
        }));
        cancellables_.push_back(engine->personalizationProgress.subscribe([this](double progress) {
            update([&](auto& f) { f.personalizationProgress = progress; });
        }));
    }
    if (auto* tracker = deps_.services.tracker) {
        // Any metrics change reloads the statistics on a later turn.
        cancellables_.push_back(tracker->trackingMetrics.subscribe(
            [this](const coaching::TrackingMetrics&) { refreshTrackingStatistics(); }));
    }
    // The engine's current profile, if any, is taken in without loading suggestions; only a
    // published update loads them.
    if (engine) {
        if (auto profile = engine->userCoachingProfile.get()) {
            update([&](auto& f) { f.userCoachingProfile = std::move(profile); });
        }
    }
    Log::line("🎯", "PERSONALIZATION", "System setup complete");
}

void SmartPanelState::handlePersonalizationUpdate(const coaching::UserCoachingProfile& profile) {
    // Stored first, since loading returns early without a profile.
    update([&](auto& f) { f.userCoachingProfile = profile; });
    loadPersonalizedSuggestions();
}

void SmartPanelState::loadPersonalizedSuggestions() {
    auto* engine = deps_.services.personalization;
    if (!engine || !fields_.userCoachingProfile) return;
    // Runs on the next turn. The profile is checked again then, and the transcript, stage and
    // participants are read at that time.
    later_.nextTurn([this, engine] {
        if (!fields_.userCoachingProfile) return;
        const PersonalizationContext context{
            conversationSegments(deps_.services.transcript), caseName(fields_.currentStage),
            fields_.conversationParticipants, deps_.loop.clock().wallNow(), std::nullopt};
        try {
            auto suggestions = engine->personalizeSuggestion(
                context, fields_.userCoachingProfile->optimalSuggestionCount);
            update([&](auto& f) { f.personalizedActions = std::move(suggestions); });
            integratePersonalizedActions();
        } catch (const std::exception& error) {
            Log::line("❌", "PERSONALIZATION",
                      std::string("Failed to get personalized suggestions: ") + error.what());
        }
    });
}

ContextualAction SmartPanelState::personalizedAction(
    const coaching::PersonalizedSuggestion& suggestion) {
    // clang-format off
    struct Look { const char* icon; Type type; };
    // Responses and objections become suggestions, and clarifications become questions.
    const auto look = [&]() -> Look {
        switch (suggestion.type) {
            case PersonalizedSuggestionType::suggestion:    return {"✨", Type::suggestion};
            case PersonalizedSuggestionType::question:      return {"❓", Type::question};
            case PersonalizedSuggestionType::response:      return {"💬", Type::suggestion};
            case PersonalizedSuggestionType::objection:     return {"🛡️", Type::suggestion};
            case PersonalizedSuggestionType::clarification: return {"🔍", Type::question};
            case PersonalizedSuggestionType::followUp:      return {"➡️", Type::followUp};
        }
        // Reached only for a value outside the listed cases.
        return {"✨", Type::suggestion};
    }();
    // clang-format on
    return coaching::newAction(look.icon, suggestion.text, look.type);
}

void SmartPanelState::integratePersonalizedActions() {
    update([](auto& f) {
        // Personalised actions come first, then the current list, cut to six: 4 personalised and 3
        // current give 7, and the last current action is dropped.
        std::vector<ContextualAction> merged;
        for (const auto& suggestion : f.personalizedActions) {
            merged.push_back(personalizedAction(suggestion));
        }
        merged.insert(merged.end(), f.dynamicActions.begin(), f.dynamicActions.end());
        if (merged.size() > kMaxActionsWithPersonalized) merged.resize(kMaxActionsWithPersonalized);
        f.dynamicActions = std::move(merged);
    });
    // Logs the count of every personalised suggestion, even ones the cut removed.
    Log::line("🎯", "PERSONALIZATION",
              "Integrated " + std::to_string(fields_.personalizedActions.size()) +
                  " personalized actions");
}

void SmartPanelState::handleEffectivenessReport(
    const coaching::SuggestionEffectivenessReport& report) {
    // Shown only above four suggestions: 5 shows it, 4 hides it.
    update([&](auto& f) { f.showAnalyticsSection = report.totalSuggestions > 4; });
    // The percentage is truncated: 0.876 gives 87.
    Log::line("📊", "ANALYTICS",
              "Updated with effectiveness: " +
                  std::to_string(static_cast<int>(report.overallEffectiveness * 100)) + "%");
}

void SmartPanelState::refreshTrackingStatistics() {
    auto* tracker = deps_.services.tracker;
    if (!tracker) return;
    // Statistics are read when the call runs, not when the metrics changed.
    later_.nextTurn([this, tracker] {
        update([&](auto& f) { f.trackingStatistics = tracker->getTrackingStatistics(); });
    });
}

}  // namespace velko
