/*
 * Follows each suggestion from presentation to its interaction, passes interactions on to
 * personalisation, and keeps per-user counters and a stored trail of events. The suggestion and
 * event tables are touched only through tables_.read and tables_.write, and the counter
 * observables change only in steps posted to the loop. Interactions queue events, which a
 * repeating timer drains in batches to a background storage queue; there each event becomes a
 * system segment of its owner. Account changes reload or clear the counters, and a second timer
 * drops suggestions older than the retention period.
 */
#include "coaching/SuggestionTrackingManager.h"

#include <algorithm>
#include <limits>

#include "platform/Json.h"

#include "coaching/StoredRecordFields.h"
#include "platform/Log.h"

namespace velko::coaching {
namespace {

// Days are turned into hours so the period can be subtracted from a wall time.
constexpr auto trackingRetention =
    std::chrono::hours(24 * SuggestionTrackingManager::trackingDataRetentionDays);

// Here "modified" counts as effective, although PersonalizationModel's analysis does not count it
// as a success.
bool countsAsEffective(SuggestionInteractionType kind) {
    return kind == SuggestionInteractionType::accepted ||
           kind == SuggestionInteractionType::acted || kind == SuggestionInteractionType::modified;
}

double secondsBetween(WallTime from, WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// A value as text: a string as it is, a number or a truth value as JSON writes it.
std::string trackingValueText(const MetadataValue& value) {
    // Strings are returned bare, without JSON quotes; other values are dumped as JSON, so 3 gives
    // "3" and true gives "true".
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::visit([](const auto& scalar) { return nlohmann::json(scalar).dump(); }, value);
}

std::string trackingDataText(const ValueMap& data) {
    std::string text;
    // ValueMap is a std::map, so keys come out sorted: {b: 1, a: "x"} gives "a: x, b: 1".
    for (const auto& [key, value] : data) {
        if (!text.empty()) text += ", ";
        text += key + ": " + trackingValueText(value);
    }
    return text;
}

}  // namespace

SuggestionTrackingManager::SuggestionTrackingManager(Dependencies deps)
    : totalTrackedSuggestions(0, deps.loop),
      currentSessionSuggestions(0, deps.loop),
      trackingMetrics(TrackingMetrics{}, deps.loop),
      deps_(deps),
      storage_("suggestion.storage", deps.pool, TaskPriority::utility) {
    // Counters are loaded before either timer is scheduled, because both timers call back into
    // this object.
    loadTrackingMetrics();
    cleanupTimer_ =
        deps_.loop.scheduleRepeating(cleanupInterval, [this] { cleanupOldTrackingData(); });
    Log::line("📊", "TRACKING", "Manager initialized");
    batchTimer_ = deps_.loop.scheduleRepeating(batchInterval, [this] { processPendingEvents(); });
}

SuggestionTrackingManager::~SuggestionTrackingManager() {
    // Both timers are cancelled before the wait, so no new batch is queued while the jobs already
    // running, which capture this, finish.
    batchTimer_.cancel();
    cleanupTimer_.cancel();
    jobs_.waitUntilDone();
}

std::optional<std::string> SuggestionTrackingManager::currentUserId() const {
    const auto user = deps_.users.currentUser();
    return user ? std::optional(user->id) : std::nullopt;
}

// The signed-in user's counters; zeros when nobody is signed in or nothing readable is stored.
void SuggestionTrackingManager::loadTrackingMetrics() {
    const auto userId = currentUserId();
    // Nobody signed in skips the read, and a stored value that decodeMetrics rejects becomes zeros
    // instead of an error.
    const auto stored = userId ? deps_.defaults.value(StoredRecordFields::userKey(
                                     TrackingMetrics::defaultsKey, *userId))
                               : std::nullopt;
    const TrackingMetrics metrics =
        stored ? decodeMetrics(*stored).value_or(TrackingMetrics{}) : TrackingMetrics{};
    trackingMetrics.set(metrics);
    totalTrackedSuggestions.set(metrics.totalSuggestions);
}

void SuggestionTrackingManager::beginAccount() {
    loadTrackingMetrics();
}

void SuggestionTrackingManager::endAccount() {
    // Every queued event is flushed first; each event carries its owner, so it is still stored for
    // the user who left.
    flushPendingEvents(std::numeric_limits<std::size_t>::max());
    tables_.write([](Tables& tables) {
        tables.activeSuggestions.clear();
        tables.suggestionStartTimes.clear();
    });
    trackingMetrics.set(TrackingMetrics{});
    totalTrackedSuggestions.set(0);
    currentSessionSuggestions.set(0);
    Log::line("🧹", "TRACKING", "Ended the tracking of the user who left");
}

void SuggestionTrackingManager::onMain(std::function<void()> step) {
    // Steps are posted to the loop wrapped by lifetime_, which keeps all changes to the
    // observables on that loop.
    deps_.loop.post(lifetime_.guard(std::move(step)));
}

void SuggestionTrackingManager::trackPresentedSuggestion(const std::string& id,
                                                         const std::string& text,
                                                         PersonalizedSuggestionType type,
                                                         SuggestionContext context) {
    const WallTime shown = now();
    const bool added = tables_.write([&](Tables& tables) {
        auto& active = tables.activeSuggestions;
        // A duplicate id is ignored, so the first presentation time is kept.
        if (active.contains(id)) return false;
        // At capacity, the earliest-presented suggestion is removed from both tables, found by a
        // linear scan, so the two tables keep the same keys.
        if (active.size() >= maxTrackedSuggestions) {
            const auto earliest =
                std::min_element(active.begin(), active.end(), [](const auto& a, const auto& b) {
                    return a.second.presentedAt < b.second.presentedAt;
                });
            tables.suggestionStartTimes.erase(earliest->first);
            active.erase(earliest);
        }
        TrackedSuggestion suggestion;
        suggestion.id = id;
        suggestion.text = text;
        suggestion.type = type;
        suggestion.context = std::move(context);
        suggestion.presentedAt = shown;
        active.emplace(id, std::move(suggestion));
        tables.suggestionStartTimes[id] = shown;
        return true;
    });
    // The session count rises only for new ids.
    if (added)
        onMain([this] { currentSessionSuggestions.set(currentSessionSuggestions.get() + 1); });
}

void SuggestionTrackingManager::recordInteraction(const std::string& suggestionId,
                                                  SuggestionInteractionType kind,
                                                  ValueMap metadata) {
    const WallTime at = now();
    // The owner is read before queuing, so the event keeps the user who clicked even if the
    // account changes before the batch is stored.
    const auto owner = deps_.events.currentOwner();
    if (!owner) {
        Log::line("⚠️", "TRACKING", "Nobody signed in - interaction not recorded");
        return;
    }
    const auto suggestion = tables_.write([&](Tables& tables) -> std::optional<TrackedSuggestion> {
        const auto found = tables.activeSuggestions.find(suggestionId);
        const auto start = tables.suggestionStartTimes.find(suggestionId);
        // A suggestion that was evicted or cleaned up is missing here, and its interaction is
        // dropped.
        if (found == tables.activeSuggestions.end() || start == tables.suggestionStartTimes.end())
            return std::nullopt;
        TrackedSuggestion& record = found->second;
        // A later interaction overwrites these fields, but each interaction still queues its own
        // event.
        record.interactionType = kind;
        record.interactionAt = at;
        // Seconds from presentation: a click 2.5 s after showing gives 2.5.
        record.responseTime = secondsBetween(start->second, at);
        record.wasEffective = countsAsEffective(kind);
        // Copied because the metadata is moved into the personalisation call below.
        record.customData = metadata;
        tables.pendingTrackingEvents.push_back(
            {TrackingEventType::interaction, *owner, suggestionId, kind, at, metadata});
        // A copy is returned so that the personalisation call runs outside the table write.
        return record;
    });
    if (!suggestion) {
        Log::line("⚠️", "TRACKING", "No active suggestion found for ID: " + suggestionId);
        return;
    }
    deps_.personalization.trackInteraction(suggestionId, suggestion->text, suggestion->type, kind,
                                           std::move(metadata));
    // The user id is captured now; countInteraction skips the count if someone else is signed in
    // when the step runs.
    onMain([this, kind, userId = owner->userId] { countInteraction(kind, userId); });
    Log::line(
        "✅", "TRACKING",
        "Interaction recorded: " + std::string(rawValue(kind)) + " for suggestion " + suggestionId);
}

void SuggestionTrackingManager::countInteraction(SuggestionInteractionType kind,
                                                 const std::string& userId) {
    // The user who clicked has left since: the next user's counters are not theirs.
    if (currentUserId() != userId) return;
    // Copies, changes and sets the whole value so that observers see a single change.
    TrackingMetrics metrics = trackingMetrics.get();
    metrics.count(kind);
    trackingMetrics.set(metrics);
    totalTrackedSuggestions.set(metrics.totalSuggestions);
    // Written back at every change, so that the counters outlive a restart.
    deps_.defaults.set(StoredRecordFields::userKey(TrackingMetrics::defaultsKey, userId),
                       encodeMetrics(metrics));
}

TrackingStatistics SuggestionTrackingManager::getTrackingStatistics() const {
    TrackingStatistics statistics;
    double responseTimes = 0;
    std::int64_t timed = 0;
    std::map<PersonalizedSuggestionType, std::pair<std::int64_t, std::int64_t>> byType;
    // Only suggestions still in the table that have an interaction count, so this covers the
    // retained window, while totalSuggestions comes from the stored counters.
    tables_.read([&](const Tables& tables) {
        for (const auto& [id, suggestion] : tables.activeSuggestions) {
            if (!suggestion.interactionType) continue;
            ++statistics.completedSuggestions;
            const bool effective = suggestion.wasEffective.value_or(false);
            if (effective) ++statistics.effectiveSuggestions;
            // The first suggestion of a type creates a zero pair for it.
            auto& [completed, effectiveOfType] = byType[suggestion.type];
            ++completed;
            if (effective) ++effectiveOfType;
            if (suggestion.responseTime) {
                responseTimes += *suggestion.responseTime;
                ++timed;
            }
        }
    });
    for (const auto& [type, counts] : byType)
        statistics.typeEffectiveness[type] = double(counts.second) / double(counts.first);
    // Mean of the response times that are set, 0 when none are: times of 1 and 3 give 2.
    statistics.averageResponseTime = timed ? responseTimes / double(timed) : 0.0;
    statistics.totalSuggestions = totalTrackedSuggestions.get();
    statistics.overallEffectiveness =
        statistics.completedSuggestions
            ? double(statistics.effectiveSuggestions) / double(statistics.completedSuggestions)
            : 0.0;
    statistics.generatedAt = now();
    return statistics;
}

std::optional<TrackedSuggestion> SuggestionTrackingManager::trackedSuggestion(
    const std::string& id) const {
    return tables_.read([&](const Tables& tables) -> std::optional<TrackedSuggestion> {
        const auto found = tables.activeSuggestions.find(id);
        if (found == tables.activeSuggestions.end()) return std::nullopt;
        return found->second;
    });
}

std::size_t SuggestionTrackingManager::pendingEventCount() const {
    return tables_.read([](const Tables& tables) { return tables.pendingTrackingEvents.size(); });
}

void SuggestionTrackingManager::processPendingEvents() {
    flushPendingEvents(batchSize);
}

// Takes up to count events from the front, oldest first, inside the write and hands them to
// storage outside it: a count of 50 with 120 pending leaves 70, and the maximum takes them all.
void SuggestionTrackingManager::flushPendingEvents(std::size_t count) {
    auto batch = tables_.write([count](Tables& tables) {
        auto& pending = tables.pendingTrackingEvents;
        const auto end =
            pending.begin() + static_cast<std::ptrdiff_t>(std::min(pending.size(), count));
        std::vector<TrackingEvent> taken(std::make_move_iterator(pending.begin()),
                                         std::make_move_iterator(end));
        pending.erase(pending.begin(), end);
        return taken;
    });
    if (batch.empty()) return;
    const std::size_t size = batch.size();
    // The job is registered with jobs_, which is what the destructor's wait covers.
    storage_.async(jobs_.track([this, batch = std::move(batch)] { storeTrackingEvents(batch); }));
    Log::line("💾", "TRACKING", "Processed " + std::to_string(size) + " tracking events");
}

void SuggestionTrackingManager::storeTrackingEvents(const std::vector<TrackingEvent>& batch) {
    try {
        for (const auto& event : batch) storeTrackingEvent(event);
    } catch (const std::exception& error) {
        // The rest of the batch goes with it: events are a record of use, not worth a retry.
        Log::line("❌", "TRACKING", std::string("Failed to store events: ") + error.what());
    }
}

void SuggestionTrackingManager::storeTrackingEvent(const TrackingEvent& event) {
    // An event with no interaction type writes an empty interaction_type field and "unknown" in
    // the text.
    const std::string kind =
        event.interactionType ? std::string(rawValue(*event.interactionType)) : std::string();
    const std::string text = "Tracking: " + std::string(rawValue(event.type)) + " - " +
                             (kind.empty() ? std::string("unknown") : kind);
    // Stored as a segment with the speaker "system", at the event's own time and under its owner
    // rather than the current user.
    deps_.events.storeSegment(
        text, "system", event.timestamp,
        {{ConversationSegment::trackingEventKey, std::string(rawValue(event.type))},
         {"interaction_type", kind},
         {"tracking_data", trackingDataText(event.data)}},
        event.owner);
}

void SuggestionTrackingManager::cleanupOldTrackingData() {
    // Anything presented at or before this cutoff is removed.
    const WallTime cutoff = now() - trackingRetention;
    tables_.write([&](Tables& tables) {
        std::erase_if(tables.activeSuggestions,
                      [&](const auto& entry) { return entry.second.presentedAt <= cutoff; });
        // Start times are dropped when they are old or their suggestion is gone, so they never
        // outnumber the active table.
        std::erase_if(tables.suggestionStartTimes, [&](const auto& entry) {
            return entry.second <= cutoff || !tables.activeSuggestions.contains(entry.first);
        });
    });
    Log::line("🗑️", "TRACKING", "Cleaned up old tracking data");
}

}  // namespace velko::coaching
