#include "vectorstore/ChromaDBManager.h"

#include <utility>

#include "accounts/AccountNotifications.h"
#include "model/Endpoints.h"
#include "model/SettingKeys.h"
#include "platform/Log.h"
#include "vectorstore/ChromaDBError.h"
#include "vectorstore/SegmentFilters.h"

namespace velko {
namespace {

std::string configuredUrl(const UserDefaults& defaults) {
    return defaults.stringValue(settings::chromaDBUrl.key).value_or(Endpoints::chromaHostedUrl());
}

}  // namespace

ChromaDBManager::ChromaDBManager(const Environment& environment, CollectionLocation location,
                                 std::filesystem::path fallbackJournal)
    : defaults_(environment.defaults),
      pool_(environment.pool),
      core_(environment.loop.clock(), environment.http, configuredUrl(environment.defaults),
            std::move(location), environment.users, environment.sessions),
      reader_(core_),
      relevance_(core_, reader_),
      writer_(core_, reader_, environment.pool),
      sweeper_(core_, reader_),
      holdingOffline_(false, environment.loop) {
    Log::line("🔗", "ChromaDB", "Connecting to: " + core_.connection().baseUrl());
    if (!fallbackJournal.empty()) openJournal(std::move(fallbackJournal));
    core_.memory().setChangeHandler([this] { memoryChanged(); });
    urlObserver_ =
        environment.notifications.observe(UserDefaults::didChangeNotification, environment.loop,
                                          [this](const UserDefaultsChange&) { handleURLChange(); });
    // On the posting thread: the next user's first read may come before the main loop turns.
    accountObservers_ =
        observeAccountEnded(environment.notifications, nullptr, [this] { handleAccountEnded(); });
    runDetached([this] { core_.connection().initializeCollection(); });
    probeTimer_ = environment.loop.scheduleRepeating(probeInterval, [this] { probeServer(); });
    probeServer();
}

ChromaDBManager::~ChromaDBManager() {
    probeTimer_.cancel();
    urlObserver_.reset();
    accountObservers_.clear();
    core_.stop();
    detached_.waitUntilDone();
    writer_.waitForVerifications();
}

// Read before anything is stored: a save would replace what the file holds. A segment of a
// session that has ended is dropped rather than written back: the start-up sweep deletes every
// earlier session's segments from the server anyway, so the memory keeps the current call only.
void ChromaDBManager::openJournal(std::filesystem::path file) {
    journal_ = std::make_unique<FallbackJournal>(std::move(file), core_.clock());
    auto contents = journal_->load();
    journalProblem_ = std::move(contents.problem);
    const auto session = core_.currentSession();
    const auto ended = std::erase_if(contents.segments, [&](const ConversationSegment& segment) {
        const std::string id = tagValue(segment, tags::sessionId);
        return !id.empty() && (!session || id != session->id);
    });
    if (ended > 0) {
        Log::line("🗑️", "MEMORY",
                  "Dropped " + std::to_string(ended) +
                      " segments of ended sessions kept while the server was away");
        journal_->save(contents.segments);
    }
    if (contents.segments.empty()) return;
    core_.memory().restore(std::move(contents.segments));
    heldOffline_ = true;
    holdingOffline_.set(true);
}

void ChromaDBManager::memoryChanged() {
    std::lock_guard lock(journalMutex_);
    const auto held = core_.memory().snapshot();
    if (journal_) journal_->save(held);
    // Set under the lock, so the last change is also the last value posted to the main loop.
    if (std::exchange(heldOffline_, !held.empty()) != !held.empty()) {
        holdingOffline_.set(!held.empty());
    }
}

void ChromaDBManager::probeServer() {
    const bool owed = core_.memory().count() > 0 || !core_.deferredDeletions().empty();
    if (!owed || probing_.exchange(true)) return;
    runDetached([this] {
        writer_.writeBackHeldSegments();
        // Only once what replaced them is on the server do the replaced segments go.
        if (core_.memory().count() == 0 && !core_.usesMemory()) sweeper_.makeDeferredDeletions();
        probing_.store(false);
    });
}

void ChromaDBManager::handleURLChange() {
    core_.connection().changeBaseUrl(configuredUrl(defaults_));
}

// Cached results belong to the user who read them; nobody else may see them.
void ChromaDBManager::handleAccountEnded() {
    core_.cache().clear();
    reader_.forgetLastSessionAnswer();
    Log::line("🧹", "ChromaDB CACHE", "Cleared cached results after sign-out");
}

void ChromaDBManager::runDetached(std::function<void()> work) {
    detached_.post(pool_, [work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            Log::line("❌", "ChromaDB", std::string("Background task failed: ") + error.what());
        }
    });
}

std::string ChromaDBManager::storeSegment(const std::string& text,
                                          const std::optional<std::string>& speaker,
                                          WallTime timestamp, SegmentMetadata metadata,
                                          const SegmentMetadata& requestMetadata) {
    return writer_.storeSegment(text, speaker, timestamp, std::move(metadata), requestMetadata);
}

std::optional<SegmentOwner> ChromaDBManager::currentOwner() {
    const auto user = core_.currentUser();
    if (!user) return std::nullopt;
    const auto lookup = core_.currentOrNewSession();
    if (!lookup) return std::nullopt;
    return SegmentOwner{user->id, user->email, lookup->session.id};
}

SegmentReplacement ChromaDBManager::replaceSegment(const std::string& replacedId,
                                                   const std::string& text,
                                                   const std::optional<std::string>& speaker,
                                                   WallTime timestamp, SegmentMetadata metadata) {
    const std::string id = writer_.storeSegment(text, speaker, timestamp, std::move(metadata),
                                                {{SegmentWriter::consolidationUpdate, "true"}});
    try {
        sweeper_.deleteSegments({replacedId});
    } catch (const std::exception& error) {
        // The merged text is stored; the old fragment stays until a clean-up finds it.
        Log::line("⚠️", "ChromaDB",
                  "Could not remove replaced segment " + replacedId + ": " + error.what());
        return {id, false};
    }
    return {id, true};
}

void ChromaDBManager::endSessionWithCleanup(const std::string& sessionId) {
    Log::line("🎯", "ChromaDB", "Ending session with automatic cleanup");
    core_.cache().clear();
    runDetached([this, sessionId] {
        try {
            sweeper_.cleanupOtherSessions(sessionId);
            // While the server is away the sweep saw only what memory holds: nothing it did was
            // confirmed by the store.
            if (core_.usesMemory()) {
                throw ChromaDBError::connectionError(
                    "the server is not answering, so it did not confirm the session's end");
            }
            Log::line("✅", "ChromaDB", "Session ended with successful cleanup");
        } catch (const std::exception& error) {
            Log::line("⚠️", "ChromaDB",
                      std::string("Session ended but cleanup failed: ") + error.what());
        }
    });
}

}  // namespace velko
