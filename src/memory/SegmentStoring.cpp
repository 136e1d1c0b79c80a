/*
 * Validates transcribed segments and stores them in the vector store, merging incremental speech
 * into the segment stored just before it. storeConversationSegment checks sign-in and validation
 * on the caller's thread and hands off to the processing queue. There storeValidated checks
 * memory, drains a batch at the limit, records the speaker name and queues consolidate.
 * consolidate runs on the serial consolidation queue, where smartConsolidate either replaces the
 * last stored segment or stores a new one with topic metadata. state_, guarded by mutex_, holds
 * the account generation, the last stored segment and the last merge time. Each step carries an
 * Owner (generation plus user id) and confirms it before every storage request, so endAccount
 * makes queued work drop its segments. Published topics, entities and the analysing flag change on
 * the main loop.
 */
#include "memory/SegmentStoring.h"

#include <algorithm>

#include "core/InputValidator.h"
#include "memory/ConsolidationRules.h"
#include "memory/SpeakerNaming.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

// Thrown right before a request when the user who said the segment has left: the segment is
// dropped, not stored or stored again by a fallback. Not a std::exception, so that the storage
// failures' handlers let it through.
struct SegmentOwnerLeft {};

std::string authDescription(const std::optional<SignedInUser>& user) {
    return user ? "authenticated(" + user->email + ")" : "unauthenticated";
}

std::string start50(const std::string& text) {
    return Text::prefix(text, 50);
}

// Collects one string field, named by a member pointer, from each item and joins the values with
// commas. Example: topics named "a" and "b" give "a,b".
template <class Item, class Field>
std::string joinedField(const std::vector<Item>& items, Field field) {
    std::vector<std::string> values;
    for (const auto& item : items) values.push_back(item.*field);
    return Text::joined(values, ",");
}

// Only logs; the merge decision is made by the caller.
void logConsolidationInput(const std::string& text, const std::optional<std::string>& speaker,
                           WallTime timestamp, const std::optional<StoredSegmentRecord>& previous) {
    Log::line("🔍", "CONSOLIDATION DEBUG", "Smart consolidation called:");
    Log::print("   New segment: Speaker='" + orNil(speaker) + "' Text='" + start50(text) + "...'");
    Log::print(std::string("   Has lastStoredSegment: ") + (previous ? "true" : "false"));
    if (!previous) {
        Log::line("🔍", "CONSOLIDATION DEBUG", "No previous segment - storing as first segment");
        return;
    }
    Log::line("🔍", "CONSOLIDATION DEBUG", "Checking consolidation against previous:");
    Log::print("   Previous: Speaker='" + orNil(previous->speaker) + "' Text='" +
               start50(previous->text) + "...'");
    Log::print("   Previous ID: " + previous->id);
    Log::print("   Time gap: " + NumberText::shortest(toSeconds(timestamp - previous->timestamp)) +
               "s");
}

}  // namespace

// The published values start empty or false and are bound to the main loop. The consolidation
// queue runs on the shared pool at background priority.
SegmentStoring::SegmentStoring(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      clock_(deps_.loop.clock()),
      currentTopics_({}, deps_.loop),
      currentEntities_({}, deps_.loop),
      isAnalyzingTopics_(false, deps_.loop),
      consolidationQueue_("com.tavrin.consolidation", deps_.pool, TaskPriority::background) {}

void SegmentStoring::endAccount() {
    std::lock_guard lock(mutex_);
    // Every Owner captured before this no longer matches, so segments still queued are dropped at
    // their next check.
    ++state_.accountGeneration;
    // Clearing the record keeps the next user's first segment from being merged into the previous
    // user's.
    state_.lastStoredSegment.reset();
}

void SegmentStoring::forgetTopics() {
    currentTopics_.set({});
    currentEntities_.set({});
}

void SegmentStoring::waitForQueuedSegments() {
    // Waits until the queue has reached an empty task, that is, past the segments queued before
    // this call.
    consolidationQueue_.sync([] {});
}

void SegmentStoring::onMain(std::function<void()> task) {
    deps_.loop.post(lifetime_.guard(std::move(task)));
}

void SegmentStoring::storeConversationSegment(const std::string& text,
                                              const std::optional<std::string>& speaker,
                                              WallTime timestamp) {
    Log::line("🚨", "STORAGE ENTRY",
              "storeConversationSegment called with: '" + Text::prefix(text, 100) +
                  "...' (speaker: " + orNil(speaker) + ")");
    Log::line("🚨", "STORAGE DEBUG",
              "Method definitely being called - checking text length: " +
                  std::to_string(Text::characterCount(text)));
    // Read before the user: a sign-out between the two leaves the segment with a number that has
    // moved on, so it is dropped rather than stored after they left.
    std::uint64_t account = 0;
    {
        std::lock_guard lock(mutex_);
        account = state_.accountGeneration;
    }
    const auto user = deps_.users.currentUser();
    Log::line("🔍", "SECURITY DEBUG", "Auth state: " + authDescription(user));
    Log::line("🔍", "SECURITY DEBUG", std::string("Is authenticated: ") + (user ? "true" : "false"));
    Log::line("🔍", "SECURITY DEBUG", "Current user: " + (user ? user->id : "nil"));
    // Without a signed-in user, the segment is dropped before validation and nothing is queued.
    if (!user) {
        Log::line("🚨", "SECURITY",
                  "BLOCKED: Attempting to store conversation segment without authenticated user!");
        Log::line("🚨", "SECURITY DEBUG", "Full auth state: " + authDescription(user));
        return;
    }
    Log::line("🔒", "SECURITY", "Storing segment for authenticated user: " + user->id);
    std::string cleanText;
    std::optional<std::string> cleanSpeaker;
    // Only ValidationError is caught here; any other exception reaches the caller.
    try {
        cleanText = deps_.validator.validateConversationText(text);
        cleanSpeaker = deps_.validator.validateSpeakerName(speaker);
    } catch (const ValidationError& error) {
        Log::line("🚨", "SECURITY", std::string("Input validation failed: ") + error.what());
        return;
    }
    // The minimum length is counted in characters of the validated text; shorter segments are
    // dropped silently.
    if (Text::characterCount(cleanText) < minSegmentLength) return;
    // Two speakers travel on: the unvalidated one as passed in, for the participant list, and the
    // enhanced name, which is stored with the segment.
    const auto named = enhanceSpeakerName(deps_.participants, cleanSpeaker);
    Log::line("🎯", "PARTICIPANT",
              "Enhanced speaker: '" + orNil(cleanSpeaker) + "' -> '" + orNil(named) + "'");
    // The owner pairs the generation read before the user with that user's id. The job is wrapped
    // by jobs.track before it is queued.
    deps_.processingQueue.async(deps_.jobs.track(
        [this, cleanText, speaker, named, timestamp, owner = Owner{account, user->id}] {
            storeValidated(cleanText, speaker, named, timestamp, owner);
        }));
}

bool SegmentStoring::isOwnedByCurrentUser(const Owner& owner) const {
    {
        std::lock_guard lock(mutex_);
        // The generation is compared under the lock; the user is read after the lock is released,
        // and both must match.
        if (state_.accountGeneration != owner.account) return false;
    }
    const auto user = deps_.users.currentUser();
    return user && user->id == owner.userId;
}

bool SegmentStoring::isSameAccount(const Owner& owner) const {
    if (isOwnedByCurrentUser(owner)) return true;
    Log::line("🧹", "CONTEXT STORE", "Dropped a queued segment of the user who left");
    return false;
}

void SegmentStoring::confirmOwner(const Owner& owner) const {
    // SegmentOwnerLeft is not a std::exception, so it passes the storage helpers' catch blocks and
    // reaches consolidate.
    if (!isSameAccount(owner)) throw SegmentOwnerLeft{};
}

// On the processing queue, in the order the segments came.
void SegmentStoring::storeValidated(const std::string& text,
                                    const std::optional<std::string>& rawSpeaker,
                                    const std::optional<std::string>& speaker, WallTime timestamp,
                                    const Owner& owner) {
    if (!isSameAccount(owner)) return;
    // Called for every segment; it only posts work when one of its intervals has passed.
    deps_.pruning.checkMemoryUsage();
    if (deps_.batches.count() >= MemoryPruning::maxPendingSegments) {
        Log::line("⚠️", "MEMORY",
                  "Pending segments at limit (" +
                      std::to_string(MemoryPruning::maxPendingSegments) +
                      ") - processing batch immediately");
        // At 50 queued, one batch of at most 5 is taken off the queue and processed now.
        deps_.batches.processPendingBatch();
    }
    Log::line("🚨", "STORAGE DEBUG", "Using ONLY smart consolidation (disabling original storage)");
    if (rawSpeaker) {
        onMain([this, name = *rawSpeaker] {
            auto names = deps_.participantNames.get();
            // The duplicate test and the append happen in one main-loop task, so the same name is
            // never added twice.
            if (std::find(names.begin(), names.end(), name) != names.end()) return;
            names.push_back(name);
            deps_.participantNames.set(std::move(names));
        });
    }
    consolidationQueue_.async(deps_.jobs.track(
        [this, text, speaker, timestamp, owner] { consolidate(text, speaker, timestamp, owner); }));
}

// On the consolidation queue: one segment at a time, so the significance test and the merge both
// see the segment before this one.
void SegmentStoring::consolidate(const std::string& text, const std::optional<std::string>& speaker,
                                 WallTime timestamp, const Owner& owner) {
    if (!isSameAccount(owner)) return;
    // Computed before smartConsolidate replaces the record, so the test compares against the
    // segment stored before this one. It uses the current wall time, not the segment's timestamp.
    const bool significant = consolidation::isSignificantContentChange(
        text, speaker, lastStoredSegment(), clock_.wallNow());
    try {
        smartConsolidate(text, speaker, timestamp, owner);
    } catch (const SegmentOwnerLeft&) {
        // The flag may have been set by storeSegmentWithTopicExtraction before the owner check
        // threw; it is cleared here so it does not stay set.
        isAnalyzingTopics_.set(false);
        return;
    }
    if (significant) {
        Log::line("🚀", "FRESH CONTENT",
                  "Significant content change detected - will be included in next 8-second "
                  "analysis cycle");
    }
}

std::optional<StoredSegmentRecord> SegmentStoring::lastStoredSegment() const {
    std::lock_guard lock(mutex_);
    return state_.lastStoredSegment;
}

void SegmentStoring::storeFinalBatch(const std::string& text) {
    // No speaker, the current wall time, and the session id only when a session exists. No owner
    // check. Errors are logged and not rethrown.
    SegmentMetadata metadata{{"segment_type", "final_batch"}};
    if (const auto session = deps_.sessions.currentSession()) metadata["session_id"] = session->id;
    try {
        deps_.storage.storeSegment(text, std::nullopt, clock_.wallNow(), metadata);
        Log::line("📝", "CONTEXT STORE", "Stored final batch");
    } catch (const std::exception& error) {
        Log::line("❌", "CONTEXT STORE",
                  std::string("Failed to store final batch: ") + error.what());
    }
}

void SegmentStoring::smartConsolidate(const std::string& text,
                                      const std::optional<std::string>& speaker, WallTime timestamp,
                                      const Owner& owner) {
    const auto previous = lastStoredSegment();
    logConsolidationInput(text, speaker, timestamp, previous);
    const TimePoint now = clock_.now();
    std::optional<TimePoint> lastConsolidation;
    {
        std::lock_guard lock(mutex_);
        lastConsolidation = state_.lastConsolidationTime;
    }
    // Only a merge sets lastConsolidationTime. So a segment that arrives within
    // consolidationThrottleInterval seconds of the last merge is stored as a new segment, not
    // merged.
    const bool throttled = previous && lastConsolidation &&
                           toSeconds(now - *lastConsolidation) < consolidationThrottleInterval;
    if (throttled) {
        Log::line("⏱️", "CONSOLIDATION THROTTLE",
                  "Skipping consolidation (last: " +
                      NumberText::fixed(toSeconds(now - *lastConsolidation), 1) +
                      "s ago, min: " + NumberText::shortest(consolidationThrottleInterval) + "s)");
    } else if (previous && consolidation::shouldConsolidate(text, speaker, timestamp, *previous)) {
        Log::line("🔄", "SMART CONSOLIDATION",
                  "Consolidating incremental speech: '" + start50(text) + "...'");
        const auto id = updateExistingSegment(previous->id, text, speaker, timestamp, owner);
        // With no id (both replace and fallback failed), the record keeps the previous id, so the
        // next merge targets that segment again.
        const std::string recorded = id.value_or(previous->id);
        {
            std::lock_guard lock(mutex_);
            // The record holds the text just passed in, together with the id of the stored
            // replacement.
            state_.lastStoredSegment = StoredSegmentRecord{text, speaker, timestamp, recorded};
            state_.lastConsolidationTime = now;
        }
        Log::line("✅", "CONSOLIDATION DEBUG",
                  "Updated lastStoredSegment after consolidation: " + recorded);
        return;
    }
    Log::line("💾", "SMART CONSOLIDATION", "Storing new segment: '" + start50(text) + "...'");
    // On a storage failure the id is an "error-" id, and it still becomes the last stored segment.
    const std::string id = storeSegmentWithTopicExtraction(text, speaker, timestamp, owner);
    {
        std::lock_guard lock(mutex_);
        state_.lastStoredSegment = StoredSegmentRecord{text, speaker, timestamp, id};
    }
    Log::line("✅", "CONSOLIDATION DEBUG", "Updated lastStoredSegment after new segment: " + id);
    // Runs whether or not the store succeeded.
    invalidateTemporalCache("new segment storage");
}

std::optional<std::string> SegmentStoring::updateExistingSegment(
    const std::string& previousId, const std::string& text,
    const std::optional<std::string>& speaker, WallTime timestamp, const Owner& owner) {
    Log::line("🔄", "CONSOLIDATION FIX",
              "Updating existing segment " + previousId + " instead of creating new one");
    try {
        // Confirmed right before the request, so a user who left in the meantime throws past this
        // catch.
        confirmOwner(owner);
        const auto replacement = deps_.storage.replaceSegment(
            previousId, text, speaker, timestamp,
            {{"segment_type", "speech"}, {"consolidated", "true"}, {"replaces", previousId}});
        if (replacement.replacedRemoved) {
            Log::line("✅", "CONSOLIDATION FIX", "Deleted old incomplete segment: " + previousId);
            Log::line("✅", "CONSOLIDATION FIX",
                      "Successfully replaced segment " + previousId + " with consolidated " +
                          replacement.id);
        } else {
            Log::line(
                "⚠️", "CONSOLIDATION FIX",
                "Stored consolidated " + replacement.id + " but could not delete " + previousId);
        }
        // Only the replace path invalidates the cache; the fallback below does not.
        invalidateTemporalCache("segment consolidation");
        return replacement.id;
    } catch (const std::exception& error) {
        Log::line("❌", "CONSOLIDATION",
                  std::string("Failed to consolidate segment: ") + error.what());
    }
    try {
        confirmOwner(owner);
        // Stores a fresh segment and leaves the previous one in place.
        const std::string id = deps_.storage.storeSegment(
            text, speaker, timestamp,
            {{"segment_type", "speech"}, {"consolidation_fallback", "true"}});
        Log::line("⚠️", "CONSOLIDATION",
                  "Fallback storage succeeded but may create duplicates: " + id);
        return id;
    } catch (const std::exception& error) {
        Log::line("❌", "CONSOLIDATION",
                  std::string("Fallback storage also failed: ") + error.what());
        // The error reaches onError on the main loop; the caller gets no id.
        reportStorageFailure(error);
        return std::nullopt;
    }
}

SegmentMetadata SegmentStoring::newSegmentMetadata(const TopicExtraction& extraction) const {
    SegmentMetadata metadata{{"segment_type", "speech"},
                             {"has_topics", "true"},
                             {"topic_count", std::to_string(extraction.topics.size())},
                             {"entity_count", std::to_string(extraction.entities.size())}};
    // The counts are stored as strings. The session id, topics and entities keys are added only
    // when present.
    if (const auto session = deps_.sessions.currentSession()) metadata["session_id"] = session->id;
    if (!extraction.topics.empty()) {
        metadata["topics"] = joinedField(extraction.topics, &ExtractedTopic::name);
    }
    if (!extraction.entities.empty()) {
        metadata["entities"] = joinedField(extraction.entities, &ExtractedEntity::text);
    }
    return metadata;
}

std::string SegmentStoring::storeSegmentWithTopicExtraction(
    const std::string& text, const std::optional<std::string>& speaker, WallTime timestamp,
    const Owner& owner) {
    // Cleared on the main loop after a successful store, in storeAfterTopicFailure, or in
    // consolidate when the owner has left.
    isAnalyzingTopics_.set(true);
    try {
        const auto extraction = deps_.topics.extractTopicsWithPatterns(text);
        const auto metadata = newSegmentMetadata(extraction);
        // Confirmed after the extraction, so the check sits as close as possible to the storage
        // request.
        confirmOwner(owner);
        const std::string id = deps_.storage.storeSegment(text, speaker, timestamp, metadata);
        Log::line("🎯", "DEBUG STORAGE",
                  "Stored segment: '" + Text::prefix(text, 100) + "...' | Speaker: '" +
                      speaker.value_or("unknown") + "' | ID: " + id);
        // Built with the id the store returned, for the evolution tracker.
        const ConversationSegment segment{id, text, speaker, timestamp, metadata, std::nullopt};
        deps_.evolution.trackEvolution(extraction.topics, extraction.entities, segment, speaker,
                                       extraction.confidence);
        onMain([this, extraction, owner] {
            // Not once the user has left: their topics were cleared with the rest.
            if (isOwnedByCurrentUser(owner)) {
                currentTopics_.set(extraction.topics);
                currentEntities_.set(extraction.entities);
            }
            isAnalyzingTopics_.set(false);
        });
        Log::line("📝", "CONTEXT STORE",
                  "Stored segment with " + std::to_string(extraction.topics.size()) + " topics, " +
                      std::to_string(extraction.entities.size()) + " entities");
        Log::line("📝", "2-PIPELINE", "Segment stored - summary generation deferred to UI request");
        return id;
    } catch (const std::exception& error) {
        Log::line("❌", "CONTEXT STORE",
                  std::string("Failed to store segment with topic extraction: ") + error.what());
    }
    return storeAfterTopicFailure(text, speaker, timestamp, owner);
}

std::string SegmentStoring::storeAfterTopicFailure(const std::string& text,
                                                   const std::optional<std::string>& speaker,
                                                   WallTime timestamp, const Owner& owner) {
    isAnalyzingTopics_.set(false);
    try {
        confirmOwner(owner);
        return deps_.storage.storeSegment(text, speaker, timestamp, {{"segment_type", "speech"}});
    } catch (const std::exception& error) {
        Log::line("❌", "CONTEXT STORE",
                  std::string("Fallback storage also failed: ") + error.what());
        reportStorageFailure(error);
        // The caller always gets a string: on a second failure, an "error-" prefix plus a random
        // UUID.
        return "error-" + Uuid::random();
    }
}

void SegmentStoring::reportStorageFailure(const std::exception& error) {
    // The message is copied into a string because the exception is only borrowed and does not
    // outlive this call. Nothing is called when onError is empty.
    onMain([this, message = std::string(error.what())] {
        if (deps_.onError) deps_.onError(std::runtime_error(message));
    });
}

void SegmentStoring::invalidateTemporalCache(const char* reason) {
    // Dropped after every change to stored segments, so retrieval does not return results from
    // before the change.
    deps_.retrieval.forget();
    Log::line("🔄", "CACHE INVALIDATION", std::string("Temporal cache invalidated after ") + reason);
}

}  // namespace velko
