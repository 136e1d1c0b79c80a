/*
 * Learns a per-user coaching profile from how the user treats suggestions and serves personalised
 * suggestions from it. Interactions, learnt patterns and metrics live in guarded containers read
 * and written through callbacks, while the observable values and publishers belong to the loop.
 * Tracking an interaction, or the repeating timer, snapshots the held interactions and queues a
 * model update; each update analyses off the loop and posts its progress and result back through
 * onMain, discarding the result if the signed-in user changed meanwhile. Completed-conversation
 * notifications nudge effectiveness scores on the pool. beginAccount and endAccount swap the
 * per-user state when the user changes.
 */
#include "coaching/CoachingPersonalizationEngine.h"

#include "platform/Json.h"

#include "coaching/PersonalizedSuggestionText.h"
#include "coaching/StoredRecordFields.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko::coaching {
namespace {

// The count checked is of distinct suggestion ids: the 5th, 10th and so on queue an update, and
// re-tracking a known id while the size is a multiple of five queues another.
constexpr std::size_t modelUpdateStride = 5;
// Only this many leading characters of the suggestion text go into the tracking log line.
constexpr std::size_t trackedTextPreview = 50;

}  // namespace

CoachingPersonalizationEngine::CoachingPersonalizationEngine(Dependencies deps)
    : deps_(deps),
      isPersonalizing(false, deps.loop),
      personalizationProgress(0.0, deps.loop),
      userCoachingProfile(loadUserProfile(), deps.loop),
      lastPersonalizationUpdate(deps.loop.clock().wallNow(), deps.loop),
      personalizationUpdatedPublisher(deps.loop),
      suggestionEffectivenessPublisher(deps.loop),
      updates_("coaching.personalization.update", deps.pool, TaskPriority::utility) {
    // The observer runs on the loop and moves the scoring onto the pool through jobs_, so the
    // destructor can wait for it.
    outcomeObserver_ = deps_.notifications.observe<ConversationOutcome>(
        conversationCompletedNotification, deps_.loop, [this](const ConversationOutcome& outcome) {
            jobs_.post(deps_.pool, [this, outcome] { recordConversationOutcome(outcome); });
        });
    Log::line("🎯", "PERSONALIZATION", "Engine initialized");
    updateTimer_ = deps_.loop.scheduleRepeating(personalizationUpdateInterval,
                                                [this] { updatePersonalizationModel(); });
}

// Order matters: stop the timer and the observer first so no new jobs capturing `this` get queued,
// then wait for those already tracked.
CoachingPersonalizationEngine::~CoachingPersonalizationEngine() {
    updateTimer_.cancel();
    outcomeObserver_.reset();
    jobs_.waitUntilDone();
}

// An empty id stands for no signed-in user; loading and saving then skip storage.
std::string CoachingPersonalizationEngine::currentUserId() const {
    const auto user = deps_.users.currentUser();
    return user ? user->id : std::string();
}

// Without a user, or with nothing stored, a fresh default profile dated now is returned.
UserCoachingProfile CoachingPersonalizationEngine::loadUserProfile() {
    const std::string userId = currentUserId();
    const std::string key =
        userId.empty() ? std::string()
                       : StoredRecordFields::userKey(UserCoachingProfile::defaultsKey, userId);
    const auto stored = key.empty() ? std::nullopt : deps_.defaults.value(key);
    if (stored) {
        if (auto profile = decodeProfile(*stored)) {
            Log::line("📊", "PERSONALIZATION", "Loaded existing user profile");
            return *profile;
        }
        // A stored value that fails to decode is reported as replaced before the default takes its
        // place.
        deps_.defaults.noteReplacedValue(key);
    }
    Log::line("📊", "PERSONALIZATION", "Created new default user profile");
    return UserCoachingProfile::makeDefault(deps_.loop.clock().wallNow());
}

void CoachingPersonalizationEngine::saveUserProfile(const std::string& userId) {
    const auto profile = userCoachingProfile.get();
    // Nothing is written without a profile or a user id.
    if (!profile || userId.empty()) return;
    deps_.defaults.set(StoredRecordFields::userKey(UserCoachingProfile::defaultsKey, userId),
                       encodeProfile(*profile));
}

void CoachingPersonalizationEngine::beginAccount() {
    userCoachingProfile.set(loadUserProfile());
}

// Resets memory only: the stored profile of the user who left stays under their key, and
// lastPersonalizationUpdate keeps its value.
void CoachingPersonalizationEngine::endAccount() {
    interactions_.set({});
    coachingPatterns_.set({});
    metrics_.set({});
    isPersonalizing.set(false);
    personalizationProgress.set(0.0);
    userCoachingProfile.set(UserCoachingProfile::makeDefault(deps_.loop.clock().wallNow()));
    Log::line("🧹", "PERSONALIZATION", "Forgot what was learnt of the user who left");
}

void CoachingPersonalizationEngine::trackInteraction(const std::string& suggestionId,
                                                     const std::string& suggestionText,
                                                     PersonalizedSuggestionType suggestionType,
                                                     SuggestionInteractionType interactionType,
                                                     ValueMap contextData) {
    // A new interaction starts with an effectiveness score of 0.0; outcomes adjust it later.
    SuggestionInteraction interaction{suggestionId,
                                      suggestionText,
                                      suggestionType,
                                      interactionType,
                                      deps_.loop.clock().wallNow(),
                                      std::move(contextData),
                                      0.0};
    // Preferences are updated, the entry replaced and the snapshot taken within one write, so the
    // snapshot includes this interaction.
    auto updateFrom = interactions_.write([&](Interactions& state) {
        updateUserPreferences(state.preferences, interaction);
        // A later interaction with the same suggestion id replaces the earlier one, including any
        // effectiveness it had gathered.
        state.bySuggestion.insert_or_assign(suggestionId, std::move(interaction));
        return state.bySuggestion.size() % modelUpdateStride == 0
                   ? std::optional(heldInteractions(state))
                   : std::nullopt;
    });
    if (updateFrom) queueModelUpdate(std::move(*updateFrom));
    Log::line("📈", "PERSONALIZATION",
              "Tracked interaction: " + std::string(rawValue(interactionType)) + " for '" +
                  Text::prefix(suggestionText, trackedTextPreview) + "'");
}

// Copies in map order, which is by suggestion id, not by time.
std::vector<SuggestionInteraction> CoachingPersonalizationEngine::heldInteractions(
    const Interactions& state) {
    std::vector<SuggestionInteraction> held;
    held.reserve(state.bySuggestion.size());
    for (const auto& [id, interaction] : state.bySuggestion) held.push_back(interaction);
    return held;
}

void CoachingPersonalizationEngine::updatePersonalizationModel() {
    // The timer path queues regardless of count; runModelUpdate drops updates with too few
    // interactions.
    queueModelUpdate(interactions_.read(heldInteractions));
}

// An update works on the interactions held when it was asked for, so that each publishes what
// it was asked about, whenever the queue gets to it.
void CoachingPersonalizationEngine::queueModelUpdate(
    std::vector<SuggestionInteraction> interactions) {
    updates_.async(
        jobs_.track([this, interactions = std::move(interactions), userId = currentUserId()] {
            runModelUpdate(interactions, userId);
        }));
}

void CoachingPersonalizationEngine::onMain(std::function<void()> step) {
    deps_.loop.post(lifetime_.guard(std::move(step)));
}

void CoachingPersonalizationEngine::runModelUpdate(
    const std::vector<SuggestionInteraction>& interactions, const std::string& userId) {
    // Too few interactions or no user ends the update before any observable value changes.
    if (interactions.size() < minInteractionsForPersonalization || userId.empty()) return;
    onMain([this] {
        isPersonalizing.set(true);
        personalizationProgress.set(0.0);
    });
    // Analysis and profile building run on the update's thread, not on the loop.
    const auto patterns = analyzeInteractions(interactions);
    onMain([this] { personalizationProgress.set(0.5); });
    const WallTime now = deps_.loop.clock().wallNow();
    const auto profile =
        buildProfileFromPatterns(patterns, static_cast<std::int64_t>(interactions.size()), now);
    onMain([this, profile, patterns, now, userId] {
        // Learnt from a user who has left since: it is neither theirs to keep here nor the
        // next user's.
        if (currentUserId() != userId) {
            isPersonalizing.set(false);
            return;
        }
        userCoachingProfile.set(profile);
        coachingPatterns_.set(patterns);
        lastPersonalizationUpdate.set(now);
        personalizationProgress.set(1.0);
        isPersonalizing.set(false);
        saveUserProfile(userId);
        personalizationUpdatedPublisher.send(profile);
    });
    // Logged even when the result was discarded for a user change.
    Log::line("🎯", "PERSONALIZATION",
              "Model updated with " + std::to_string(patterns.size()) + " patterns");
}

std::vector<PersonalizedSuggestion> CoachingPersonalizationEngine::personalizeSuggestion(
    const PersonalizationContext& context, std::int64_t count) {
    // Without a profile the caller gets one generic suggestion at 0.5, whatever `count` asks for,
    // and no metrics are recorded.
    const auto profile = userCoachingProfile.get();
    if (!profile) {
        const std::string text = generateContextBasedText(context);
        return {{text, determineSuggestionType(text), 0.5,
                 "Generic suggestion - building your profile", std::nullopt}};
    }
    isPersonalizing.set(true);
    const TimePoint start = deps_.loop.clock().now();
    auto suggestions = generatePersonalizedSuggestions(*profile, context, count);
    isPersonalizing.set(false);
    // Time is taken from the monotonic clock and recorded in seconds.
    recordPersonalizationMetrics(toSeconds(deps_.loop.clock().now() - start));
    return suggestions;
}

std::vector<PersonalizedSuggestion> CoachingPersonalizationEngine::generatePersonalizedSuggestions(
    const UserCoachingProfile& profile, const PersonalizationContext& context, std::int64_t count) {
    const auto patterns = coachingPatterns_.get();
    const std::string text = generateToneBasedText(profile, context);
    std::vector<PersonalizedSuggestion> suggestions{
        {text, determineSuggestionType(text), 0.8, "Based on your coaching preferences",
         patterns.empty() ? std::nullopt : std::optional(patterns.front())}};
    // At most two suggestions come back: `count` of 0 or 1 still gives the tone-based one, 2 or
    // more adds one fixed question.
    if (count >= 2) {
        suggestions.push_back({"Consider asking about their priorities",
                               PersonalizedSuggestionType::question, 0.6,
                               "Generic suggestion while building your profile", std::nullopt});
    }
    return suggestions;
}

void CoachingPersonalizationEngine::recordConversationOutcome(const ConversationOutcome& outcome) {
    // Interactions within the outcome's duration on either side of its start are adjusted, e.g. a
    // 600 s conversation covers interactions up to 10 minutes before or after the start.
    const auto window = seconds(outcome.duration);
    const double change = outcome.success ? 0.1 : -0.05;
    interactions_.write([&](Interactions& state) {
        for (auto& [id, interaction] : state.bySuggestion) {
            const auto distance = interaction.timestamp - outcome.startTime;
            // Adjustments accumulate without limit: each repeated outcome shifts the score again
            // by +0.1 on success or -0.05 on failure.
            if (std::chrono::abs(distance) <= window) interaction.effectivenessScore += change;
        }
    });
}

void CoachingPersonalizationEngine::recordPersonalizationMetrics(double elapsed) {
    metrics_.write([&](PersonalizationMetrics& metrics) {
        ++metrics.totalRequests;
        metrics.totalExecutionTime += elapsed;
        // A running mean over all requests, e.g. calls taking 0.2 s and 0.4 s average 0.3 s.
        metrics.averageExecutionTime = metrics.totalExecutionTime / double(metrics.totalRequests);
    });
}

std::map<std::string, SuggestionInteraction> CoachingPersonalizationEngine::suggestionInteractions()
    const {
    // Returns a copy taken under the container's read.
    return interactions_.read([](const Interactions& state) { return state.bySuggestion; });
}

UserPreferences CoachingPersonalizationEngine::userPreferences() const {
    return interactions_.read([](const Interactions& state) { return state.preferences; });
}

}  // namespace velko::coaching
