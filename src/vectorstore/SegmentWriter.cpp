/*
 * Stores conversation segments on the vector server, or in memory when the server fails.
 * storeSegment drops repetitions, tags the segment with the signed-in user and session, then calls
 * store. storeRecord instead tags the record with the owner it is given and skips the duplicate
 * check. store adds the record and, once the add is answered, queues a background read-back on the
 * serial queue. It then writes whatever memory holds to the server. A failed add, or a failed
 * read-back, keeps the segment in memory and switches the whole client to memory through the
 * shared core_, whose memory, connection, cache and clock every method here uses.
 */
#include "vectorstore/SegmentWriter.h"

#include <algorithm>
#include <chrono>

#include "platform/Json.h"

#include "platform/Future.h"
#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"
#include "vectorstore/ChromaDBError.h"
#include "vectorstore/LogText.h"
#include "vectorstore/SegmentEmbedding.h"

namespace velko {
namespace {

using Json = nlohmann::json;

// Only segments timed at or after now minus 10 s are compared for repetition, and 5 is passed as
// the count to the server read of recent segments.
constexpr auto duplicateWindow = std::chrono::seconds(10);
constexpr int duplicateCheckCount = 5;
// The timeout of every add and get request this file sends.
constexpr auto storeTimeout = std::chrono::seconds(15);
// At most three read-backs per add, the first due 1 s after the add is answered.
constexpr int verificationAttempts = 3;
constexpr auto verificationDelay = std::chrono::seconds(1);
// Held segments are posted in slices of 100: for example, 250 held go out as 100, 100 and 50.
constexpr std::size_t memoryWriteBatch = 100;

// Both sides of a repetition check go through this, so " Hello " and "hello" compare equal.
std::string normalisedForComparison(const std::string& text) {
    return Text::nfc(Text::lowercased(Text::trimmed(text)));
}

// The tags as sent to the server: the segment's own plus speaker, time and length, and the time
// as a number for the server's window filter.
Json wireTags(const ConversationSegment& segment) {
    // Starts from the segment's own tags, so the four keys set below overwrite any same-named tag
    // a caller supplied.
    Json wire = segment.metadata;
    wire[tags::speaker] = segment.speaker.value_or("unknown");
    wire[tags::timestamp] = Dates::iso8601(segment.timestamp);
    // The length goes as text, while the millisecond time below stays a number for the server's
    // filter.
    wire[tags::textLength] = std::to_string(Text::characterCount(segment.text));
    wire[tags::timestampMs] = timestampMsOf(segment.timestamp);
    return wire;
}

// Parallel arrays: index i of ids, documents, metadatas and embeddings all describe segment i. A
// segment without an embedding gets one computed from its text.
Json addBody(const Segments& segments) {
    Json body = {{"ids", Json::array()},
                 {"documents", Json::array()},
                 {"metadatas", Json::array()},
                 {"embeddings", Json::array()}};
    for (const auto& segment : segments) {
        body["ids"].push_back(segment.id);
        body["documents"].push_back(segment.text);
        body["metadatas"].push_back(wireTags(segment));
        body["embeddings"].push_back(
            segment.embedding.value_or(SegmentEmbedding::of(segment.text)));
    }
    return body;
}

// An empty user or session tag becomes "unknown" before the cache is invalidated.
std::string orUnknown(const std::string& value) {
    return value.empty() ? "unknown" : value;
}

}  // namespace

std::string SegmentWriter::storeSegment(const std::string& text,
                                        const std::optional<std::string>& speaker,
                                        WallTime timestamp, SegmentMetadata metadata,
                                        const SegmentMetadata& requestMetadata) {
    // A record of what the user did (a clicked suggestion) is not speech: two clicks a few
    // seconds apart share a text but are two events.
    const bool isRecord = metadata.contains(ConversationSegment::trackingEventKey);
    // Nothing is stored for a repetition. The fresh UUID gives each refusal a distinct id.
    if (!isRecord && findDuplicateSegment(text, speaker, requestMetadata)) {
        Log::line("⚠️", "ChromaDB", "Skipping duplicate segment: " + preview(text, 50));
        return "duplicate-" + Uuid::random();
    }
    // Runs after the duplicate check and overwrites any user, email or session key already in the
    // caller's metadata.
    tagUser(metadata);
    tagSession(metadata, timestamp);
    return store({Uuid::random(), text, speaker, timestamp, std::move(metadata),
                  SegmentEmbedding::of(text)});
}

std::string SegmentWriter::storeRecord(const std::string& text,
                                       const std::optional<std::string>& speaker,
                                       WallTime timestamp, SegmentMetadata metadata,
                                       const SegmentOwner& owner) {
    // The owner's values are written as given, with no lookup of who is signed in now.
    metadata[tags::userId] = owner.userId;
    metadata[tags::userEmail] = owner.userEmail;
    metadata[tags::sessionId] = owner.sessionId;
    return store({Uuid::random(), text, speaker, timestamp, std::move(metadata),
                  SegmentEmbedding::of(text)});
}

std::string SegmentWriter::store(ConversationSegment segment) {
    // In memory mode the server is not tried at all; held segments reach it later through
    // writeMemoryToServer.
    if (core_.usesMemory()) return keepInMemory(std::move(segment));
    // Any exception from finding, creating or adding to the collection lands here, so a store does
    // not fail on server trouble.
    try {
        ensureCollection();
        addSegmentToCollection(segment);
    } catch (const std::exception& error) {
        return fallBackToMemory(std::move(segment), error);
    }
    // Taken only after the add is answered, so the first read-back is due 1 s after the answer,
    // not after the request.
    const TimePoint addedAt = core_.clock().now();
    core_.serverAnswered();
    // Reads see the record as soon as the add is answered.
    core_.cache().invalidateSession(orUnknown(tagValue(segment, tags::userId)),
                                    orUnknown(tagValue(segment, tags::sessionId)));
    // Copied before the segment is moved into the background task.
    std::string id = segment.id;
    // The serial queue runs read-backs one at a time in add order. Tracking them lets
    // waitForVerifications block until they finish.
    verifications_.async(verifying_.track([this, segment = std::move(segment), addedAt]() mutable {
        verifyLater(std::move(segment), addedAt);
    }));
    // Its result is ignored here. Held segments the server did not list simply stay in memory for
    // the next try.
    writeMemoryToServer();
    return id;
}

std::string SegmentWriter::fallBackToMemory(ConversationSegment segment,
                                            const std::exception& error) {
    Log::line("⚠️", "ChromaDB",
              std::string("Storage failed, switching to in-memory fallback: ") + error.what());
    // Later stores skip the server until it is made the store again.
    core_.switchToMemory();
    return keepInMemory(std::move(segment));
}

void SegmentWriter::verifyLater(ConversationSegment segment, TimePoint addedAt) {
    try {
        verifyWithRetries(segment.id, addedAt);
    } catch (const std::exception& error) {
        // The segment was already added to the server, but it is kept in memory anyway. A later
        // write-back posts it again under the same id.
        fallBackToMemory(std::move(segment), error);
        return;
    }
    Log::line("📝", "ChromaDB", "Stored text-only segment: " + preview(segment.text, 50));
}

void SegmentWriter::writeBackHeldSegments() {
    // Nothing held: no heartbeat is sent.
    if (core_.memory().count() == 0) return;
    try {
        // A failed heartbeat or collection lookup leaves memory and the client's mode as they are.
        if (!core_.connection().testConnection()) return;
        ensureCollection();
    } catch (const std::exception& error) {
        Log::line(
            "🔍", "MEMORY",
            std::string("Server still unavailable, keeping the held segments: ") + error.what());
        return;
    }
    // The server becomes the store again only when every held segment was confirmed.
    if (writeMemoryToServer()) core_.serverAnswered();
}

// What memory took while the server was away goes to the server once it answers again; each
// segment leaves memory only when the server lists it.
bool SegmentWriter::writeMemoryToServer() {
    // Works on a copy: segments added to memory meanwhile have other ids and are not removed
    // below.
    const auto held = core_.memory().snapshot();
    if (held.empty()) return true;
    try {
        for (std::size_t first = 0; first < held.size(); first += memoryWriteBatch) {
            const Segments batch(held.begin() + static_cast<std::ptrdiff_t>(first),
                                 held.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                    held.size(), first + memoryWriteBatch)));
            const HttpResponse response = postAdd(addBody(batch), false);
            // A failed slice ends the write-back. Slices already posted stay in memory too, since
            // nothing is removed before the check below.
            if (response.status != 200 && response.status != 201)
                throw ChromaDBError::storageError();
        }
        // One get for all held ids. Only the ids the server lists leave memory.
        const auto stored = storedIds(core_.connection().getCollectionEndpoint(), held);
        const auto moved = core_.memory().removeIf(
            [&](const auto& segment) { return stored.contains(segment.id); });
        // The whole cache is cleared, because held segments may belong to any user or session.
        core_.cache().clear();
        Log::line("🔄", "ChromaDB",
                  "Wrote " + std::to_string(moved) + " in-memory segments to the server");
        // For example, with 3 held and 2 listed, this returns false and the third stays in memory.
        return moved == held.size();
    } catch (const std::exception& error) {
        Log::line("⚠️", "ChromaDB",
                  "Could not write " + std::to_string(held.size()) +
                      " in-memory segments to the server yet: " + error.what());
        return false;
    }
}

std::set<std::string> SegmentWriter::storedIds(const std::string& endpoint,
                                               const Segments& segments) {
    Json ids = Json::array();
    for (const auto& segment : segments) ids.push_back(segment.id);
    // An empty include asks only for ids. A non-200 answer throws, and a body without "ids" throws
    // from the parse.
    const HttpResponse response = core_.connection().send(
        "POST", endpoint + "/get", Json{{"ids", ids}, {"include", Json::array()}}, storeTimeout);
    if (response.status != 200) throw ChromaDBError::queryError();
    const auto listed = Json::parse(response.body).at("ids").get<std::vector<std::string>>();
    return {listed.begin(), listed.end()};
}

void SegmentWriter::tagUser(SegmentMetadata& metadata) const {
    const auto user = core_.currentUser();
    // With nobody signed in, the user tag is the fixed "unknown_user". Any email the caller
    // supplied is removed so no other user's address stays on it.
    if (!user) {
        metadata[tags::userId] = "unknown_user";
        metadata.erase(tags::userEmail);
        Log::line("🚨", "ChromaDB", "WARNING: No authenticated user found when storing segment!");
        return;
    }
    metadata[tags::userId] = user->id;
    metadata[tags::userEmail] = user->email;
    Log::line("🔒", "ChromaDB", "Adding user_id to segment: " + user->id);
}

void SegmentWriter::tagSession(SegmentMetadata& metadata, WallTime timestamp) {
    const auto lookup = core_.currentOrNewSession();
    // A session that already existed is used as is.
    if (lookup && !lookup->started) {
        metadata[tags::sessionId] = lookup->session.id;
        Log::line("🔑", "ChromaDB", "Adding session_id to segment: " + lookup->session.id);
        return;
    }
    Log::line("🎯", "ChromaDB", "No active session found, auto-creating new session");
    // A session the lookup had to start is used with a creation log.
    if (lookup) {
        metadata[tags::sessionId] = lookup->session.id;
        Log::line("🔑", "ChromaDB",
                  "Created new session and adding session_id: " + lookup->session.id);
        return;
    }
    // With no session at all, the id comes from the segment's own time: a timestamp 90 s after the
    // epoch gives "emergency_session_90".
    const auto secondsSince1970 =
        std::chrono::duration_cast<std::chrono::seconds>(timestamp.time_since_epoch()).count();
    metadata[tags::sessionId] = "emergency_session_" + std::to_string(secondsSince1970);
    Log::line("⚠️", "ChromaDB", "Emergency fallback session_id created");
}

// Returns the segment's own id, the same id the server path would return.
std::string SegmentWriter::keepInMemory(ConversationSegment segment) {
    Log::line("📝", "MEMORY", "Stored segment in-memory: " + preview(segment.text, 50));
    std::string id = segment.id;
    core_.memory().add(std::move(segment));
    Log::line("📝", "MEMORY DEBUG",
              "Total in-memory segments: " + std::to_string(core_.memory().count()));
    return id;
}

// Asked of the server until the collection's id is known, not on every store: an add that finds
// the collection gone (deleted, or a server started on fresh data) makes it again.
void SegmentWriter::ensureCollection() {
    // A known id skips the server, so a collection deleted later is only noticed through postAdd's
    // 404 handling.
    if (core_.connection().hasCollectionId()) return;
    if (core_.connection().checkCollectionExists()) return;
    core_.connection().createCollection();
    Log::line("✅", "ChromaDB", "Created fresh collection");
}

HttpResponse SegmentWriter::postAdd(const Json& body, bool logged) {
    // At most two posts. The URL is rebuilt each time because the collection id may change between
    // them.
    for (int attempt = 1;; ++attempt) {
        const std::string url = core_.connection().getCollectionEndpoint() + "/add";
        if (logged) Log::line("🔧", "ChromaDB", "Storing text-only to: " + url);
        HttpResponse response = core_.connection().send("POST", url, body, storeTimeout);
        // The second response is returned whatever its status.
        if (response.status != 404 || attempt == 2) return response;
        Log::line("🔄", "ChromaDB", "Collection not found on the server, creating it again");
        // The stale id is forgotten so ensureCollection asks the server again and creates the
        // collection if needed.
        core_.connection().forgetCollectionId();
        ensureCollection();
    }
}

bool SegmentWriter::findDuplicateSegment(const std::string& text,
                                         const std::optional<std::string>& speaker,
                                         const SegmentMetadata& requestMetadata) {
    const WallTime cutoff = core_.clock().wallNow() - duplicateWindow;
    // The check is skipped only when the request tag is exactly "true".
    if (const auto it = requestMetadata.find(consolidationUpdate);
        it != requestMetadata.end() && it->second == "true") {
        Log::line("🔄", "DEDUP", "Allowing consolidation update to pass through deduplication");
        return false;
    }
    const std::string target = normalisedForComparison(text);
    // Only what was said within the window: a sentence said again minutes later is not a
    // repetition.
    const auto matches = [&](const ConversationSegment& segment) {
        // Speakers compare as optionals, so a segment without a speaker matches only a call
        // without one.
        return segment.timestamp >= cutoff && segment.speaker == speaker &&
               normalisedForComparison(segment.text) == target;
    };
    // Memory is searched when it is the store, or when it still holds segments the server may not
    // have yet.
    if (core_.usesMemory() || core_.memory().count() > 0) {
        const auto segments = core_.memory().snapshot();
        if (std::any_of(segments.begin(), segments.end(), matches)) {
            Log::line("🔍", "DEDUP", "Found exact duplicate in memory from same speaker");
            return true;
        }
    }
    // In memory mode, memory is the whole store and the server is not asked.
    if (core_.usesMemory()) return false;
    Segments recent;
    try {
        recent = reader_.segmentsSince(cutoff, duplicateCheckCount);
    } catch (const std::exception&) {
        Log::line("⚠️", "DEDUP", "ChromaDB check failed, falling back to memory check only");
        return false;
    }
    if (std::none_of(recent.begin(), recent.end(), matches)) return false;
    Log::line("🔍", "DEDUP", "Found exact duplicate in ChromaDB from same speaker");
    return true;
}

void SegmentWriter::addSegmentToCollection(const ConversationSegment& segment) {
    const HttpResponse response = postAdd(addBody({segment}), true);
    // Only 200 and 201 count as taken. The thrown error makes store fall back to memory.
    if (response.status != 200 && response.status != 201) {
        Log::line("❌", "ChromaDB",
                  "Text storage failed: " + std::to_string(response.status) + " - " +
                      ChromaConnection::bodyText(response));
        throw ChromaDBError::storageError();
    }
    Log::line("✅", "ChromaDB",
              "Storage API returned success (HTTP " + std::to_string(response.status) + ")");
}

// A read 1 s after the add, then after 1 s and 2 s more of waiting (each read preceded by its
// second): about 1, 3 and 6 s after the add.
void SegmentWriter::verifyWithRetries(const std::string& id, TimePoint addedAt) {
    // Each later due time is counted from when the failed read finished, so slow reads push the
    // next ones further out.
    TimePoint due = addedAt + verificationDelay;
    for (int attempt = 1;; ++attempt) {
        if (verifyStorage(id, due)) {
            Log::line("✅", "ChromaDB",
                      "Storage verification PASSED - data persisted (attempt " +
                          std::to_string(attempt) + ")");
            // Only a listed id counts as verified. Three failures throw, and verifyLater moves the
            // segment to memory.
            core_.recordVerifiedStore();
            return;
        }
        if (attempt == verificationAttempts) break;
        Log::line("⏳", "ChromaDB",
                  "Verification attempt " + std::to_string(attempt) + " failed, waiting longer...");
        due = core_.clock().now() + std::chrono::seconds(attempt) + verificationDelay;
    }
    Log::line("❌", "ChromaDB",
              "Storage verification FAILED after " + std::to_string(verificationAttempts) +
                  " attempts - data not persisted despite HTTP 201");
    Log::line("🚨", "ChromaDB", "This indicates a critical ChromaDB persistence issue");
    throw ChromaDBError::storageError();
}

bool SegmentWriter::verifyStorage(const std::string& id, TimePoint due) {
    const Duration left = due - core_.clock().now();
    // Waits out what remains until due. A pause cut short, as on a stopped client, throws instead
    // of reading.
    if (left > Duration::zero() && !core_.pause(left)) throw CancelledError();
    const std::string url = core_.connection().getCollectionEndpoint() + "/get";
    // Only whether the id is listed is read: the record's text and tags are not asked for.
    const Json body = {{"ids", Json::array({id})}, {"include", Json::array()}};
    const HttpResponse response = core_.connection().send("POST", url, body, storeTimeout);
    // A failed query counts as a failed attempt and is retried, unlike a body that does not parse,
    // which throws and ends the retries.
    if (response.status != 200) {
        Log::line("⚠️", "ChromaDB", "Verification query failed");
        return false;
    }
    const auto ids = Json::parse(response.body).at("ids").get<std::vector<std::string>>();
    const bool present = std::find(ids.begin(), ids.end(), id) != ids.end();
    Log::line("🔍", "ChromaDB",
              "Storage verification: found " + std::to_string(ids.size()) +
                  " results, target ID present: " + boolText(present));
    if (present) {
        Log::line("✅", "ChromaDB",
                  "Document " + id + " successfully verified in persistent storage");
        return true;
    }
    Log::line("🔍", "ChromaDB", "Document " + id + " not found in persistence check");
    // Runs on every miss, so up to three times per failed store.
    runStorageDiagnostics();
    return false;
}

// Only logs. Any exception inside is caught, so a read-back never fails because of its
// diagnostics.
void SegmentWriter::runStorageDiagnostics() {
    Log::print("🚨 ========== CHROMADB STORAGE DIAGNOSTICS ==========");
    try {
        const bool healthy = core_.connection().testConnection();
        Log::line("🔍", "DIAGNOSTIC",
                  std::string("ChromaDB heartbeat: ") + (healthy ? "✅ Healthy" : "❌ Failed"));
        // Counts at most what a read of 100 segments returns.
        const auto retrievable = reader_.getAllSegments(100).size();
        Log::line("🔍", "DIAGNOSTIC", "Total retrievable documents: " + std::to_string(retrievable));
        const std::string endpoint = core_.connection().getCollectionEndpoint();
        Log::line("🔍", "DIAGNOSTIC", "Collection endpoint: " + endpoint);
        Log::line("🔍", "DIAGNOSTIC", "Using in-memory fallback: " + boolText(core_.usesMemory()));
        Log::line("🔍", "DIAGNOSTIC",
                  "In-memory segments: " + std::to_string(core_.memory().count()));
    } catch (const std::exception& error) {
        Log::line("❌", "DIAGNOSTIC", std::string("Diagnostic check failed: ") + error.what());
    }
    Log::print("🚨 ========== END DIAGNOSTICS ==========");
}

}  // namespace velko
