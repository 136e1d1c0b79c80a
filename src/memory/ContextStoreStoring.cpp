/*
 * Entry point for new speech. storeConversationSegment rejects calls with no signed-in user,
 * validates the text and speaker, drops text shorter than minSegmentLength, resolves a display
 * name, and queues storeValidated on processingQueue_ tagged with the current accountGeneration.
 * storeValidated and consolidate each check that tag again, so segments queued before the account
 * changed are dropped. storeValidated checks memory, forces a batch at maxPendingSegments, records
 * a new participant on the main loop, and passes the segment to consolidationQueue_. There,
 * consolidate tests significance before smartConsolidate changes lastStoredSegment.
 * storeFinalBatch writes flushed pending text as one segment with no speaker.
 */
#include <algorithm>

#include "core/InputValidator.h"
#include "memory/ConsolidationRules.h"
#include "memory/ConversationContextStore.h"
#include "memory/SpeakerNaming.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

std::string authDescription(const std::optional<SignedInUser>& user) {
    return user ? "authenticated(" + user->email + ")" : "unauthenticated";
}

}  // namespace

void ConversationContextStore::storeConversationSegment(const std::string& text,
                                                        const std::optional<std::string>& speaker,
                                                        WallTime timestamp) {
    Log::line("🚨", "STORAGE ENTRY",
              "storeConversationSegment called with: '" + Text::prefix(text, 100) +
                  "...' (speaker: " + orNil(speaker) + ")");
    Log::line("🚨", "STORAGE DEBUG",
              "Method definitely being called - checking text length: " +
                  std::to_string(Text::characterCount(text)));
    const auto user = deps_.users.currentUser();
    Log::line("🔍", "SECURITY DEBUG", "Auth state: " + authDescription(user));
    Log::line("🔍", "SECURITY DEBUG", std::string("Is authenticated: ") + (user ? "true" : "false"));
    Log::line("🔍", "SECURITY DEBUG", "Current user: " + (user ? user->id : "nil"));
    // Segments from a signed-out state are dropped after logging and never queued.
    if (!user) {
        Log::line("🚨", "SECURITY",
                  "BLOCKED: Attempting to store conversation segment without authenticated user!");
        Log::line("🚨", "SECURITY DEBUG", "Full auth state: " + authDescription(user));
        return;
    }
    Log::line("🔒", "SECURITY", "Storing segment for authenticated user: " + user->id);
    std::string cleanText;
    std::optional<std::string> cleanSpeaker;
    try {
        // A ValidationError from either call drops the whole segment; other exceptions are not
        // caught here.
        cleanText = InputValidator::shared().validateConversationText(text);
        cleanSpeaker = InputValidator::shared().validateSpeakerName(speaker);
    } catch (const ValidationError& error) {
        Log::line("🚨", "SECURITY", std::string("Input validation failed: ") + error.what());
        return;
    }
    // Length is counted in characters of the cleaned text, not in bytes.
    if (Text::characterCount(cleanText) < minSegmentLength) return;
    const auto named = enhanceSpeakerName(deps_.participants, cleanSpeaker);
    Log::line("🎯", "PARTICIPANT",
              "Enhanced speaker: '" + orNil(cleanSpeaker) + "' -> '" + orNil(named) + "'");
    std::uint64_t account = 0;
    {
        std::lock_guard lock(mutex_);
        // Snapshot of the account generation, carried through both queues so later steps can tell
        // that the account changed.
        account = state_.accountGeneration;
    }
    // Both speakers are captured: the validated original feeds the participant list, and the
    // enhanced name goes to storage.
    processingQueue_.async(jobs_.track([this, cleanText, speaker, named, timestamp, account] {
        storeValidated(cleanText, speaker, named, timestamp, account);
    }));
}

bool ConversationContextStore::isSameAccount(std::uint64_t account) const {
    {
        std::lock_guard lock(mutex_);
        // A differing generation means the account changed after the segment was queued.
        if (state_.accountGeneration == account) return true;
    }
    Log::line("🧹", "CONTEXT STORE", "Dropped a queued segment of the user who left");
    return false;
}

// On the processing queue, in the order the segments came.
void ConversationContextStore::storeValidated(const std::string& text,
                                              const std::optional<std::string>& rawSpeaker,
                                              const std::optional<std::string>& speaker,
                                              WallTime timestamp, std::uint64_t account) {
    if (!isSameAccount(account)) return;
    // The memory check comes first so pruning can shrink the pending queue before the limit test.
    pruning_.checkMemoryUsage();
    // At the limit, a batch is drained synchronously on this queue before the new segment goes
    // further.
    if (pendingSegmentCount() >= maxPendingSegments) {
        Log::line("⚠️", "MEMORY",
                  "Pending segments at limit (" + std::to_string(maxPendingSegments) +
                      ") - processing batch immediately");
        processPendingBatch();
    }
    Log::line("🚨", "STORAGE DEBUG", "Using ONLY smart consolidation (disabling original storage)");
    if (rawSpeaker) {
        onMain([this, name = *rawSpeaker] {
            auto names = participants_.get();
            // The read-modify-write runs on the main loop, so duplicate names are skipped without
            // a lock.
            if (std::find(names.begin(), names.end(), name) != names.end()) return;
            names.push_back(name);
            participants_.set(std::move(names));
        });
    }
    consolidationQueue_.async(jobs_.track([this, text, speaker, timestamp, account] {
        consolidate(text, speaker, timestamp, account);
    }));
}

// On the consolidation queue: one segment at a time, so the significance test and the merge both
// see the segment before this one.
void ConversationContextStore::consolidate(const std::string& text,
                                           const std::optional<std::string>& speaker,
                                           WallTime timestamp, std::uint64_t account) {
    if (!isSameAccount(account)) return;
    // Evaluated before smartConsolidate, which replaces lastStoredSegment with this segment.
    const bool significant = consolidation::isSignificantContentChange(
        text, speaker, lastStoredSegment(), clock_.wallNow());
    smartConsolidate(text, speaker, timestamp);
    if (significant) {
        Log::line("🚀", "FRESH CONTENT",
                  "Significant content change detected - will be included in next 8-second "
                  "analysis cycle");
    }
}

std::optional<StoredSegmentRecord> ConversationContextStore::lastStoredSegment() const {
    // Returns a copy taken under the lock.
    std::lock_guard lock(mutex_);
    return state_.lastStoredSegment;
}

void ConversationContextStore::storeFinalBatch(const std::string& text) {
    // A final batch has no speaker, takes the current wall time instead of a segment time, and
    // gets session_id only while a session is current.
    SegmentMetadata metadata{{"segment_type", "final_batch"}};
    if (const auto session = currentSession()) metadata["session_id"] = session->id;
    try {
        deps_.storage.storeSegment(text, std::nullopt, clock_.wallNow(), metadata);
        Log::line("📝", "CONTEXT STORE", "Stored final batch");
    } catch (const std::exception& error) {
        Log::line("❌", "CONTEXT STORE",
                  std::string("Failed to store final batch: ") + error.what());
    }
}

}  // namespace velko
