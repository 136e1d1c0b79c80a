/*
 * Keeps one conversation session and the published summary, stage, participants and topics, and
 * wires the storing, batching, pruning, retrieval and analysis parts to them in its constructor.
 * The session fields sit in State behind mutex_, and session starts swap them under the lock, then
 * reset caches and published values outside it. A session end is queued on processingQueue_, where
 * queued segments are stored first and the session is ended in storage after that. The current
 * session is cleared on the main loop only if it is still the one that was ended. Summaries carry
 * the account value they were made for and are dropped when it no longer matches
 * account_.current(). Pool work goes through jobs_, which the destructor waits for.
 */
#include "memory/ConversationContextStore.h"

#include "accounts/AccountNotifications.h"
#include "platform/Log.h"
#include "platform/MainLoopAffinity.h"
#include "platform/text/Dates.h"
#include "platform/text/Uuid.h"

namespace velko {

// Members are built in declaration order, so the lambdas here capture this and reach parts built
// after the one they are handed to, such as cycle_ from batches_, and summarize_, which is still
// empty until the body runs; none of them may be called during construction.
ConversationContextStore::ConversationContextStore(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      loop_(deps_.loop),
      clock_(deps_.loop.clock()),
      summary_("", loop_),
      participants_({}, loop_),
      topics_({}, loop_),
      stage_(ConversationStage::discovery, loop_),
      retrieval_(deps_.storage, deps_.users, clock_,
                 [this] {
                     // Read on every call rather than captured, so retrieval always uses the
                     // session and start time current at that moment.
                     return WeightedRetrieval::Session{currentScope(), currentSessionStartTime()};
                 }),
      fastContext_(*this, clock_, deps_.notifications),
      batches_({loop_, deps_.pool, jobs_, account_,
                [this] { return getTemporallyWeightedSegments(); },
                [this](const Segments& segments, std::uint64_t account) {
                    return summarize_(segments, account);
                },
                [this](const std::string& summary, const std::string& analysedText) {
                    cycle_.notifyConversationUpdate(summary, analysedText);
                },
                [this](const std::string& text) { storing_.storeFinalBatch(text); }, summary_,
                participants_}),
      pruning_({loop_, deps_.pool, jobs_, deps_.storage, deps_.caches,
                [this](const std::function<void(MemoryPruning::Texts&)>& use) {
                    batches_.withPending(use);
                },
                summary_, participants_, topics_}),
      processingQueue_("com.tavrin.context", deps_.pool, TaskPriority::userInitiated),
      storing_({loop_, deps_.pool, jobs_, processingQueue_, deps_.users, deps_.validator,
                deps_.participants, deps_.storage, deps_.engines.topics, deps_.engines.evolution,
                *this, pruning_, batches_, retrieval_, participants_, onError}),
      cycle_({loop_, deps_.pool, jobs_, processingQueue_, deps_.engines, deps_.deduplication,
              retrieval_, account_,
              [this](const Segments& segments, std::uint64_t account) {
                  return summarize_(segments, account);
              },
              [this] { return currentSessionStartTime(); }, [this] { startSession(); }, summary_,
              participants_, topics_, onConversationUpdate}) {
    // Assigned only once every member exists, because makeSummarizer receives the whole store;
    // calling the empty std::function earlier would throw std::bad_function_call.
    summarize_ = deps_.makeSummarizer(*this);
    // Registered last, so an account-ended notification cannot reach handleAccountEnded before the
    // parts it clears are built.
    accountObservers_ =
        observeAccountEnded(deps_.notifications, nullptr, [this] { handleAccountEnded(); });
    Log::line("🎯", "CONTEXT STORE", "Initialized context-first conversation intelligence");
    Log::line("🎯", "CONTEXT STORE",
              "Ready - will show thinking state during legitimate processing");
}

// cleanup cancels the tracked jobs and the timers but does not wait; waitUntilDone then also
// covers the untracked runInBackground work, so no worker still uses the store once its members
// are destroyed.
ConversationContextStore::~ConversationContextStore() {
    Log::line("🧹", "MEMORY",
              "Cleaning up ConversationContextStore - cancelling " +
                  std::to_string(jobs_.cancellableCount()) + " active tasks");
    cleanup();
    jobs_.waitUntilDone();
}

// --- Sessions -----------------------------------------------------------------------------------

std::optional<ConversationSession> ConversationContextStore::currentSession() const {
    std::lock_guard lock(mutex_);
    return state_.session;
}

// An empty id stands for a missing user or session, for example {"", sessionId} when nobody is
// signed in.
CacheScope ConversationContextStore::currentScope() const {
    const auto user = deps_.users.currentUser();
    const auto session = currentSession();
    return {user ? user->id : "", session ? session->id : ""};
}

std::optional<WallTime> ConversationContextStore::currentSessionStartTime() const {
    std::lock_guard lock(mutex_);
    return state_.sessionStartTime;
}

// Getting or starting the session is one step under the lock: two first stores racing here share
// one session.
std::optional<ConversationSessionSource::Lookup> ConversationContextStore::currentOrNewSession() {
    ConversationSession session;
    {
        std::lock_guard lock(mutex_);
        if (state_.session) return Lookup{*state_.session, false};
        // After beginShutdown, a store that arrives once the session has been cleared reuses the
        // last session instead of starting one, so its segments join the session the shut-down
        // ended.
        if (state_.shuttingDown && state_.lastSession) return Lookup{*state_.lastSession, false};
        session = beginSessionLocked(state_);
    }
    // Run outside the lock because it calls into caches and parts that may take their own locks or
    // post work.
    afterSessionStarted(session);
    return Lookup{session, true};
}

ConversationSession ConversationContextStore::startNewConversationSession() {
    ConversationSession session;
    {
        std::lock_guard lock(mutex_);
        // What is still being made for the session this one replaces is not for this one.
        if (state_.session) account_.endSession();
        session = beginSessionLocked(state_);
    }
    afterSessionStarted(session);
    return session;
}

// Requires mutex_ to be held. Clearing batches_ here means texts queued for the replaced session
// are not analysed as part of the new one.
ConversationSession ConversationContextStore::beginSessionLocked(State& state) {
    const WallTime now = clock_.wallNow();
    state.sessionStartTime = now;
    state.session = ConversationSession{Uuid::random(), now, {}};
    state.lastSession = state.session;
    batches_.clear();
    return *state.session;
}

// The user left (signed out, session expired, account deleted): their session ends at once and
// nothing of their conversation stays for whoever signs in next.
void ConversationContextStore::handleAccountEnded() {
    // First, so that a queued segment checked from here on is dropped rather than stored after
    // the session has gone.
    storing_.endAccount();
    // Before the summary is cleared under the lock: a summary of theirs still being made is
    // then either cleared with it or dropped when it lands.
    account_.end();
    // The session is taken out under the lock and ended in storage afterwards, so storage work
    // never runs while mutex_ is held.
    std::optional<ConversationSession> session;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(state_.session, std::nullopt);
        state_.lastSession.reset();
        state_.sessionStartTime.reset();
        state_.lastGeneratedSummary.reset();
        state_.lastSummaryTimestamp.reset();
    }
    batches_.clear();
    retrieval_.forget();
    deps_.caches.sessionDidEnd();
    fastContext_.sessionDidEnd();
    for (auto* cache : deps_.sessionCaches) cache->sessionDidEnd();
    // Storage is cleaned up only when a session was actually current; lastSession is reset either
    // way.
    if (session) deps_.storage.endSessionWithCleanup(session->id);
    // Published values change on the main loop only; onMain drops the task if the store is gone
    // before it runs.
    onMain([this] {
        stopContextualAnalysis();
        summary_.set("");
        participants_.set({});
        topics_.set({});
        stage_.set(ConversationStage::discovery);
        storing_.forgetTopics();
    });
    Log::line("🧹", "CONTEXT STORE", "Ended the conversation session of the user who left");
}

// Participants and topics are reset at once. The summary is cleared only after the background
// cache clear, together with the last generated summary, so it does not reappear from a cleared
// cache.
void ConversationContextStore::afterSessionStarted(const ConversationSession& session) {
    retrieval_.forget();
    participants_.set({});
    topics_.set({});
    storing_.forgetTopics();
    const auto user = deps_.users.currentUser();
    const CacheScope scope{user ? user->id : "", session.id};
    deps_.caches.sessionDidStart(scope);
    fastContext_.sessionDidStart(scope);
    for (auto* cache : deps_.sessionCaches) cache->sessionDidStart(scope);
    // Untracked, so cleanup does not cancel it, but the destructor still waits for it.
    runInBackground(
        [this] {
            deps_.caches.clearAllCaches();
            deps_.deduplication.cleanupExpiredEntries();
            onMain([this] {
                {
                    std::lock_guard lock(mutex_);
                    state_.lastGeneratedSummary.reset();
                    state_.lastSummaryTimestamp.reset();
                }
                summary_.set("");
            });
        },
        TaskPriority::normal);
    Log::line("🎯", "CONTEXT STORE", "Started new conversation session: " + session.id);
    Log::line("🧹", "CACHE", "Cleared all caches for fresh conversation start");
}

// Restarts the time window inside the same session without changing its id; retrieval is reset so
// weighting counts from the new start time.
void ConversationContextStore::startSession() {
    const WallTime now = clock_.wallNow();
    // Its summary starts empty: one still being made from before is not shown in it.
    account_.endSession();
    {
        std::lock_guard lock(mutex_);
        state_.sessionStartTime = now;
    }
    retrieval_.forget();
    summary_.set("");
    participants_.set({});
    topics_.set({});
    storing_.forgetTopics();
    Log::line("🔄", "SESSION", "Started new conversation session at " + Dates::description(now));
    Log::line("🧹", "SESSION", "Cleared previous session data and caches");
}

// A second request for the same session is recognised by endingSessionId, which stays set, so the
// storage end runs once per session.
void ConversationContextStore::endConversationSession() {
    std::optional<ConversationSession> session;
    bool alreadyEnding = false;
    {
        std::lock_guard lock(mutex_);
        session = state_.session;
        alreadyEnding = session && state_.endingSessionId == session->id;
        if (session) state_.endingSessionId = session->id;
    }
    if (alreadyEnding) {
        // Still stores what was queued since the first request, so text spoken between the two
        // requests is not lost.
        processingQueue_.async(jobs_.track([this] { storeQueuedSegments(); }));
        return;
    }
    // A summary or analysis still being made for this session is not shown in the next one.
    account_.endSession();
    // Captures a copy of the session, so the session that is ended is the one current when the
    // request was made.
    processingQueue_.async(jobs_.track([this, session] {
        // What was said before the end is stored in this session, not in the one after it.
        storeQueuedSegments();
        if (session) deps_.storage.endSessionWithCleanup(session->id);
        deps_.caches.sessionDidEnd();
        fastContext_.sessionDidEnd();
        for (auto* cache : deps_.sessionCaches) cache->sessionDidEnd();
        retrieval_.forget();
        onMain([this, session] {
            {
                // A session started after this end was asked for stays.
                std::lock_guard lock(mutex_);
                // Example: if startNewConversationSession ran while this job was queued,
                // state_.session holds the new id and is left in place.
                if (state_.session && session && state_.session->id == session->id) {
                    state_.session.reset();
                }
            }
            stopContextualAnalysis();
            Log::line("🎯", "CONTEXT STORE", "Ended conversation session with cleanup");
        });
    }));
}

// The order matters: segments still being stored are awaited before the pending batch is flushed,
// so the final batch includes them.
void ConversationContextStore::storeQueuedSegments() {
    storing_.waitForQueuedSegments();
    flushPendingSegments();
}

void ConversationContextStore::beginShutdown() {
    std::lock_guard lock(mutex_);
    state_.shuttingDown = true;
}

// Returns false if the deadline passed with jobs still running.
bool ConversationContextStore::waitForPendingWork(TimePoint deadline) {
    return jobs_.waitUntilDone(clock_, deadline);
}

// --- Tasks
// ----------------------------------------------------------------------------------------

void ConversationContextStore::trackTask(BackgroundJobs::CancellableJob work,
                                         TaskPriority priority) {
    // Cancellable, unlike runInBackground, so cleanup can stop it.
    jobs_.postCancellable(deps_.pool, std::move(work), priority);
}

void ConversationContextStore::runInBackground(std::function<void()> work, TaskPriority priority) {
    jobs_.post(deps_.pool, std::move(work), priority);
}

void ConversationContextStore::cleanup() {
    jobs_.cancelAll();
    cycle_.cancelTimer();
    batches_.cancelTimer();
    Log::line("✅", "MEMORY", "ConversationContextStore cleanup complete");
}

void ConversationContextStore::onMain(std::function<void()> task) {
    // The lifetime guard is what lets onMain skip tasks that arrive after destruction.
    loop_.post(lifetime_.guard(std::move(task)));
}

// --- What the enhanced summary and the speech manager use ----------------------------------------

void ConversationContextStore::publishSummary(const std::string& summary, ConversationStage stage,
                                              std::uint64_t account) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // Drops a summary made for an account or session that has since ended.
    if (account != account_.current()) return;
    summary_.set(summary);
    // The stage is set only when it differs, so an unchanged stage is not set again.
    if (stage != stage_.get()) stage_.set(stage);
}

void ConversationContextStore::recordGeneratedSummary(const std::string& summary, WallTime at,
                                                      std::uint64_t account) {
    // Locked because it is called from pool workers while the account can end on another thread.
    std::lock_guard lock(mutex_);
    if (account != account_.current()) return;
    state_.lastGeneratedSummary = summary;
    state_.lastSummaryTimestamp = at;
}

std::optional<std::string> ConversationContextStore::lastGeneratedSummary() const {
    std::lock_guard lock(mutex_);
    return state_.lastGeneratedSummary;
}

// Passed straight to storage; nothing here caches or filters the results.
void ConversationContextStore::queryRelevantSegments(const std::string& query, int limit) {
    deps_.storage.queryRelevantSegments(query, limit);
}

}  // namespace velko
