/*
 * Decides, for each incoming speech segment, whether to merge it into the segment stored before it
 * or to store it as a new one. Both lastStoredSegment and lastConsolidationTime live in shared
 * state under mutex_. smartConsolidate skips merging while the last merge is younger than
 * consolidationThrottleInterval, otherwise asks consolidation::shouldConsolidate. It then either
 * replaces the earlier segment through updateExistingSegment or stores a new one with topic
 * metadata. Each storage path has a fallback: a failed replace becomes a plain store, a failed
 * topic extraction becomes a store without topic metadata, and a failed plain store is reported to
 * onError on the main loop.
 */
#include "memory/ConsolidationRules.h"
#include "memory/ConversationContextStore.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

// Preview length used only in the log lines of this file.
std::string start50(const std::string& text) {
    return Text::prefix(text, 50);
}

// Pulls one string member from each item through a pointer to member: topics named a and b give
// "a,b".
template <class Item, class Field>
std::string joinedField(const std::vector<Item>& items, Field field) {
    std::vector<std::string> values;
    for (const auto& item : items) values.push_back(item.*field);
    return Text::joined(values, ",");
}

// Log-only; it returns early when there is no previous segment, since there is no gap to report.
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

void ConversationContextStore::smartConsolidate(const std::string& text,
                                                const std::optional<std::string>& speaker,
                                                WallTime timestamp) {
    // Snapshot taken once, so the merge test and the record written below refer to the same
    // previous segment even if another thread updates it meanwhile.
    const auto previous = lastStoredSegment();
    logConsolidationInput(text, speaker, timestamp, previous);
    const TimePoint now = clock_.now();
    std::optional<TimePoint> lastConsolidation;
    {
        std::lock_guard lock(mutex_);
        lastConsolidation = state_.lastConsolidationTime;
    }
    // A throttle needs both a previous segment and a recorded merge. If the interval were 2 s and
    // the last merge was 1.2 s ago, the result is throttled.
    const bool throttled = previous && lastConsolidation &&
                           toSeconds(now - *lastConsolidation) < consolidationThrottleInterval;
    // A throttled segment is not dropped: it falls through to the new-segment path below.
    if (throttled) {
        Log::line("⏱️", "CONSOLIDATION THROTTLE",
                  "Skipping consolidation (last: " +
                      NumberText::fixed(toSeconds(now - *lastConsolidation), 1) +
                      "s ago, min: " + NumberText::shortest(consolidationThrottleInterval) + "s)");
    } else if (previous && consolidation::shouldConsolidate(text, speaker, timestamp, *previous)) {
        Log::line("🔄", "SMART CONSOLIDATION",
                  "Consolidating incremental speech: '" + start50(text) + "...'");
        const auto id = updateExistingSegment(previous->id, text, speaker, timestamp);
        // When both the replace and its fallback failed, the record keeps the previous id so the
        // next merge still targets a known segment.
        const std::string recorded = id.value_or(previous->id);
        {
            std::lock_guard lock(mutex_);
            state_.lastStoredSegment = StoredSegmentRecord{text, speaker, timestamp, recorded};
            // Set only on the merge path, so the throttle measures time since the last merge, not
            // since the last store.
            state_.lastConsolidationTime = now;
        }
        Log::line("✅", "CONSOLIDATION DEBUG",
                  "Updated lastStoredSegment after consolidation: " + recorded);
        // Returns before the cache invalidation below; updateExistingSegment already invalidated
        // it after a successful replace.
        return;
    }
    Log::line("💾", "SMART CONSOLIDATION", "Storing new segment: '" + start50(text) + "...'");
    // Always yields an id, including the synthetic one from storeAfterTopicFailure, so
    // lastStoredSegment is updated even after a failed store.
    const std::string id = storeSegmentWithTopicExtraction(text, speaker, timestamp);
    {
        std::lock_guard lock(mutex_);
        state_.lastStoredSegment = StoredSegmentRecord{text, speaker, timestamp, id};
    }
    Log::line("✅", "CONSOLIDATION DEBUG", "Updated lastStoredSegment after new segment: " + id);
    invalidateTemporalCache("new segment storage");
}

std::optional<std::string> ConversationContextStore::updateExistingSegment(
    const std::string& previousId, const std::string& text,
    const std::optional<std::string>& speaker, WallTime timestamp) {
    Log::line("🔄", "CONSOLIDATION FIX",
              "Updating existing segment " + previousId + " instead of creating new one");
    try {
        // The new record carries the id it replaces in its metadata, and the id returned here is
        // the new one, not previousId.
        const auto replacement = deps_.storage.replaceSegment(
            previousId, text, speaker, timestamp,
            {{"segment_type", "speech"}, {"consolidated", "true"}, {"replaces", previousId}});
        // replacedRemoved false means the consolidated text was stored while the old segment is
        // still present.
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
        invalidateTemporalCache("segment consolidation");
        return replacement.id;
    } catch (const std::exception& error) {
        Log::line("❌", "CONSOLIDATION",
                  std::string("Failed to consolidate segment: ") + error.what());
    }
    // Reached only after the replace threw; the text is stored as a separate segment, and the
    // previous one is left untouched.
    try {
        const std::string id = deps_.storage.storeSegment(
            text, speaker, timestamp,
            {{"segment_type", "speech"}, {"consolidation_fallback", "true"}});
        Log::line("⚠️", "CONSOLIDATION",
                  "Fallback storage succeeded but may create duplicates: " + id);
        return id;
    } catch (const std::exception& error) {
        Log::line("❌", "CONSOLIDATION",
                  std::string("Fallback storage also failed: ") + error.what());
        // Both attempts failed, so the listener hears about it and the caller gets nullopt.
        reportStorageFailure(error);
        return std::nullopt;
    }
}

SegmentMetadata ConversationContextStore::newSegmentMetadata(
    const TopicExtraction& extraction) const {
    // has_topics is "true" even when both counts are zero.
    SegmentMetadata metadata{{"segment_type", "speech"},
                             {"has_topics", "true"},
                             {"topic_count", std::to_string(extraction.topics.size())},
                             {"entity_count", std::to_string(extraction.entities.size())}};
    // session_id is added only while a session is current.
    if (const auto session = currentSession()) metadata["session_id"] = session->id;
    if (!extraction.topics.empty()) {
        // Names are joined with commas and no escaping, so a name containing a comma reads as two.
        metadata["topics"] = joinedField(extraction.topics, &ExtractedTopic::name);
    }
    if (!extraction.entities.empty()) {
        metadata["entities"] = joinedField(extraction.entities, &ExtractedEntity::text);
    }
    return metadata;
}

std::string ConversationContextStore::storeSegmentWithTopicExtraction(
    const std::string& text, const std::optional<std::string>& speaker, WallTime timestamp) {
    // Set before extraction; cleared on the main loop after success, or directly in
    // storeAfterTopicFailure.
    isAnalyzingTopics_.set(true);
    try {
        const auto extraction = deps_.engines.topics.extractTopicsWithPatterns(text);
        const auto metadata = newSegmentMetadata(extraction);
        const std::string id = deps_.storage.storeSegment(text, speaker, timestamp, metadata);
        Log::line("🎯", "DEBUG STORAGE",
                  "Stored segment: '" + Text::prefix(text, 100) + "...' | Speaker: '" +
                      speaker.value_or("unknown") + "' | ID: " + id);
        // The segment is rebuilt from the stored id and metadata so evolution tracking sees what
        // storage holds.
        const ConversationSegment segment{id, text, speaker, timestamp, metadata, std::nullopt};
        deps_.engines.evolution.trackEvolution(extraction.topics, extraction.entities, segment,
                                               speaker, extraction.confidence);
        // The current topics and entities change only on the main loop, together with the flag
        // being cleared.
        onMain([this, extraction] {
            currentTopics_.set(extraction.topics);
            currentEntities_.set(extraction.entities);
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
    // Any exception thrown in the try block above, whether from extraction, storage or evolution
    // tracking, ends here.
    return storeAfterTopicFailure(text, speaker, timestamp);
}

std::string ConversationContextStore::storeAfterTopicFailure(
    const std::string& text, const std::optional<std::string>& speaker, WallTime timestamp) {
    isAnalyzingTopics_.set(false);
    try {
        // Stores only the segment_type tag, with no topic or session metadata.
        return deps_.storage.storeSegment(text, speaker, timestamp, {{"segment_type", "speech"}});
    } catch (const std::exception& error) {
        Log::line("❌", "CONTEXT STORE",
                  std::string("Fallback storage also failed: ") + error.what());
        reportStorageFailure(error);
        // Returns an "error-" id so callers always receive a string; nothing is stored under it.
        return "error-" + Uuid::random();
    }
}

void ConversationContextStore::reportStorageFailure(const std::exception& error) {
    // The message is copied into a string because the exception does not outlive this call;
    // onError gets a new runtime_error only if it is set.
    onMain([this, message = std::string(error.what())] {
        if (onError) onError(std::runtime_error(message));
    });
}

void ConversationContextStore::invalidateTemporalCache(const char* reason) {
    // Clears the retrieval memo on every call; the reason is only logged.
    retrieval_.forget();
    Log::line("🔄", "CACHE INVALIDATION", std::string("Temporal cache invalidated after ") + reason);
}

}  // namespace velko
