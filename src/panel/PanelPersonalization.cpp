/*
 * Connects the smart panel's model to the suggestion tracker and the personalisation engine.
 * setupPersonalizedCoaching subscribes to the engine's profile, effectiveness, progress and busy
 * signals and to the tracker's metrics, keeping each subscription in cancellables_. A new profile
 * leads, on a later turn of the loop, to personalised suggestions that
 * integratePersonalizedActions puts ahead of the panel's dynamic actions. presentActions and
 * trackSuggestion report what the panel shows and what the user does with it. end drops the
 * subscriptions and cancels the deferred calls, both of which reach this object.
 */
#include "panel/PanelPersonalization.h"

#include "coaching/ActionRules.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

// What was said, for the personalised texts: the speaker-aware transcript, never the summary.
std::vector<ConversationSegment> conversationSegments(const TranscriptPage::Source& transcript) {
    std::vector<ConversationSegment> said;
    // An unset source gives an empty list, so personalisation still runs with nothing said.
    if (!transcript) return said;
    for (const auto& segment : transcript()) {
        // Each segment keeps its text, speaker label and timestamp; the first field is left empty
        // and the last two default.
        said.push_back(
            {"", segment.text, speakerLabel(segment.speaker), segment.timestamp, {}, {}});
    }
    return said;
}

using coaching::PersonalizedSuggestionType;
using Type = ContextualAction::ActionType;

// Maps the panel's action kinds onto the tracker's: definition and clarification both count as
// clarification, and every kind not named, suggestion included, as suggestion.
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

// Cap on the list once personalised actions are put in front of it.
constexpr std::size_t kMaxActionsWithPersonalized = 6;
// How much of an action's text the tracking log line shows.
constexpr std::size_t kTrackedTextPrefix = 30;

}  // namespace

// later_ is built from deps_.loop, which works because deps_ is declared before later_ and so is
// already moved in.
PanelPersonalization::PanelPersonalization(Dependencies deps)
    : deps_(std::move(deps)), later_(deps_.loop) {}

void PanelPersonalization::end() {
    cancellables_.clear();
    later_.cancelAll();
}

void PanelPersonalization::presentActions() {
    auto* tracker = deps_.tracker;
    if (!tracker) return;
    std::vector<std::string> ids;
    for (const auto& action : deps_.model.fields().dynamicActions) ids.push_back(action.id);
    // The same ids in the same order mean this list was already registered; a reorder or any new
    // id registers it again.
    if (ids == presentedIds_) return;
    std::vector<std::string> previous;
    // Every registration carries the texts of the whole current list, its own text included.
    for (const auto& action : deps_.model.fields().dynamicActions) previous.push_back(action.text);
    // When the list changes, each of its actions is registered, including those registered before:
    // going from [a, b] to [a, b, c] registers a, b and c.
    for (const auto& action : deps_.model.fields().dynamicActions) {
        tracker->trackPresentedSuggestion(
            action.id, action.text, suggestionType(action.type),
            coaching::SuggestionContext{caseName(deps_.model.fields().currentStage),
                                        deps_.model.fields().conversationParticipants, std::nullopt,
                                        previous, deps_.loop.clock().wallNow()});
    }
    presentedIds_ = std::move(ids);
}

void PanelPersonalization::trackSuggestion(const ContextualAction& action,
                                           coaching::SuggestionInteractionType kind) {
    auto* tracker = deps_.tracker;
    if (!tracker) return;
    // participants_count is cast to a 64-bit integer for the value map; session_actions_count is
    // the tracker's count at the moment of the interaction.
    coaching::ValueMap metadata{
        {"action_text", action.text},
        {"action_type", actionTypeName(action.type)},
        {"conversation_stage", caseName(deps_.model.fields().currentStage)},
        {"participants_count",
         static_cast<std::int64_t>(deps_.model.fields().conversationParticipants.size())},
        {"session_actions_count", tracker->currentSessionSuggestions.get()},
    };
    tracker->recordInteraction(action.id, kind, std::move(metadata));
    // The log line shows at most thirty characters of the text and always ends with "...".
    Log::line("🎯", "TRACKING",
              "Tracked suggestion: " + std::string(coaching::rawValue(kind)) + " - '" +
                  Text::prefix(action.text, kTrackedTextPrefix) + "...'");
}

void PanelPersonalization::setupPersonalizedCoaching() {
    auto* engine = deps_.personalization;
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
        // One busy flag drives both the loading state and the indicator.
        cancellables_.push_back(engine->isPersonalizing.subscribe([this](bool personalizing) {
            deps_.model.update([&](auto& f) {
                f.isLoadingPersonalization = personalizing;
                f.showPersonalizationIndicator = personalizing;
            });
        }));
        cancellables_.push_back(engine->personalizationProgress.subscribe([this](double progress) {
            deps_.model.update([&](auto& f) { f.personalizationProgress = progress; });
        }));
    }
    if (auto* tracker = deps_.tracker) {
        // Any change in the tracker's metrics reloads the statistics on a later turn.
        cancellables_.push_back(tracker->trackingMetrics.subscribe(
            [this](const coaching::TrackingMetrics&) { refreshTrackingStatistics(); }));
    }
    // Takes the engine's current profile, if any, into the model. This does not load personalised
    // suggestions; only a published update does.
    if (engine) {
        if (auto profile = engine->userCoachingProfile.get()) {
            deps_.model.update([&](auto& f) { f.userCoachingProfile = std::move(profile); });
        }
    }
    Log::line("🎯", "PERSONALIZATION", "System setup complete");
}

void PanelPersonalization::handlePersonalizationUpdate(
    const coaching::UserCoachingProfile& profile) {
    // The profile is stored before loading because loadPersonalizedSuggestions returns early
    // without one.
    deps_.model.update([&](auto& f) { f.userCoachingProfile = profile; });
    loadPersonalizedSuggestions();
}

void PanelPersonalization::loadPersonalizedSuggestions() {
    auto* engine = deps_.personalization;
    if (!engine || !deps_.model.fields().userCoachingProfile) return;
    // Deferred to the next turn. The profile is checked again when the call runs, since it can be
    // cleared in between, and the context is read then, not now.
    later_.nextTurn([this, engine] {
        if (!deps_.model.fields().userCoachingProfile) return;
        const PersonalizationContext context{conversationSegments(deps_.transcript),
                                             caseName(deps_.model.fields().currentStage),
                                             deps_.model.fields().conversationParticipants,
                                             deps_.loop.clock().wallNow(), std::nullopt};
        try {
            // The engine is asked for as many suggestions as the profile's optimalSuggestionCount.
            auto suggestions = engine->personalizeSuggestion(
                context, deps_.model.fields().userCoachingProfile->optimalSuggestionCount);
            deps_.model.update([&](auto& f) { f.personalizedActions = std::move(suggestions); });
            integratePersonalizedActions();
        } catch (const std::exception& error) {
            Log::line("❌", "PERSONALIZATION",
                      std::string("Failed to get personalized suggestions: ") + error.what());
        }
    });
}

ContextualAction PanelPersonalization::personalizedAction(
    const coaching::PersonalizedSuggestion& suggestion) {
    // clang-format off
    struct Look { const char* icon; Type type; };
    // Responses and objections show as suggestions and clarifications as questions, each with its
    // own icon.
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

void PanelPersonalization::integratePersonalizedActions() {
    deps_.model.update([](auto& f) {
        // Personalised actions go first, then the current list, and the whole is cut to six: 2
        // personalised and 5 shown give 7, and the last shown action is dropped.
        std::vector<ContextualAction> merged;
        for (const auto& suggestion : f.personalizedActions) {
            merged.push_back(personalizedAction(suggestion));
        }
        merged.insert(merged.end(), f.dynamicActions.begin(), f.dynamicActions.end());
        if (merged.size() > kMaxActionsWithPersonalized) merged.resize(kMaxActionsWithPersonalized);
        f.dynamicActions = std::move(merged);
    });
    // The count logged covers all personalised suggestions, including any the cut removed.
    Log::line("🎯", "PERSONALIZATION",
              "Integrated " + std::to_string(deps_.model.fields().personalizedActions.size()) +
                  " personalized actions");
}

void PanelPersonalization::handleEffectivenessReport(
    const coaching::SuggestionEffectivenessReport& report) {
    // The analytics section shows only when there are more than four suggestions: 5 shows it, 4
    // hides it.
    deps_.model.update([&](auto& f) { f.showAnalyticsSection = report.totalSuggestions > 4; });
    // The percentage is truncated, not rounded: 0.876 gives 87.
    Log::line("📊", "ANALYTICS",
              "Updated with effectiveness: " +
                  std::to_string(static_cast<int>(report.overallEffectiveness * 100)) + "%");
}

void PanelPersonalization::refreshTrackingStatistics() {
    auto* tracker = deps_.tracker;
    if (!tracker) return;
    // The statistics are read when the deferred call runs, so they reflect the tracker at that
    // later moment.
    later_.nextTurn([this, tracker] {
        deps_.model.update(
            [&](auto& f) { f.trackingStatistics = tracker->getTrackingStatistics(); });
    });
}

}  // namespace velko
