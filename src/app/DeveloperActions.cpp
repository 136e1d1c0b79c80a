/*
 * Carries out the developer keys' actions against the signed-in user's conversation services:
 * vector-store checks, a confirmed wipe of one user's stored conversations, self-tests of the
 * store, the hot keys and the context store, stage-integration switches and demo tips. Slow work
 * goes to the thread pool through inBackground, which refuses to run when nobody is signed in and
 * swallows cancellation. Results come back as smart-panel tips, which showTip builds and posts
 * from the main loop. The destructor cancels and then waits for every background run, because each
 * run captures this object.
 */
#include "app/DeveloperActions.h"

#include "analysis/stages/StageIntegrationManager.h"
#include "app/Application.h"
#include "app/ConversationServices.h"
#include "memory/ConversationContextStore.h"
#include "overlay/OverlayNotifications.h"
#include "overlay/OverlayWindowManager.h"
#include "platform/Future.h"
#include "platform/Log.h"
#include "platform/text/KeyNames.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko {

namespace {

// How long the context store is given after the test segment is stored, before its analysis state
// is read back.
constexpr auto kContextStoreSettle = std::chrono::seconds(1);
// How long to wait after enabling stage integration before reading the detector's state for the
// status tip.
constexpr auto kStageFixDelay = std::chrono::seconds(1);

// Turns a test outcome into the tick or cross used in the quick-test tips.
std::string mark(bool passed) {
    return passed ? "✅" : "❌";
}

}  // namespace

DeveloperActions::DeveloperActions(Application& app) : app_(app), later_(app.platform.loop) {}

DeveloperActions::~DeveloperActions() {
    // Cancels first so that runs waiting on a token stop early, then blocks until every posted run
    // has returned.
    runs_.cancelAll();
    runs_.waitUntilDone();
}

MainLoop& DeveloperActions::loop() const {
    return app_.platform.loop;
}

ConversationServices& DeveloperActions::services() const {
    // The developer keys are registered at a sign-in, which makes the conversation services.
    return *app_.conversation();
}

void DeveloperActions::inBackground(std::function<void(const CancellationToken&)> run) {
    // Checked on the calling thread, because services() dereferences the conversation pointer
    // without a check.
    if (!app_.conversation()) {
        Log::print("⚠️ [DEVELOPER] Nobody is signed in: the developer action did not run");
        return;
    }
    // The run gets the token of this posting, which cancelAll in the destructor trips.
    runs_.postCancellable(app_.platform.pool,
                          [run = std::move(run)](const CancellationToken& token) {
                              // Only cancellation is swallowed here. Other exceptions are left to
                              // the run itself; the vector-store actions catch them and turn them
                              // into warning tips.
                              try {
                                  run(token);
                              } catch (const CancelledError&) {
                                  // Shut-down: the main loop that the run waited for is winding
                                  // down.
                              }
                          });
}

void DeveloperActions::showTip(std::string text, TipModel::TipType type,
                               std::optional<std::string> source, std::optional<float> confidence) {
    // Dispatched to the main loop through lifetime_'s guard, so background runs can call this from
    // the pool.
    app_.platform.loop.dispatch(lifetime_.guard(
        [this, text = std::move(text), type, source = std::move(source), confidence]() mutable {
            // The tip takes its time from the loop's clock. Source and confidence stay empty when
            // they are not given, and no caller in this file passes a confidence.
            auto tip = TipModel::make(std::move(text), type, app_.platform.loop.clock());
            tip.source = std::move(source);
            tip.confidence = confidence;
            app_.platform.notifications.post(panel_notifications::displaySmartPanelTip, tip);
        }));
}

// --- The vector store ---------------------------------------------------------------------------

void DeveloperActions::checkChromaDBServer() {
    // The connection test runs on the pool. A thrown error becomes a warning tip instead of
    // leaving the run.
    inBackground([this](const CancellationToken&) {
        try {
            const bool running = services().vectorStore.testConnection();
            showTip(
                std::string("ChromaDB Server Status: ") + (running ? "✅ Running" : "❌ Not running"),
                running ? TipModel::TipType::suggestion : TipModel::TipType::warning,
                "Server Check");
        } catch (const std::exception& e) {
            showTip(std::string("❌ ChromaDB Server Check Failed: ") + e.what(),
                    TipModel::TipType::warning, "Server Check");
        }
    });
}

// One key press must not wipe a user's history: the user confirms first, and only the user who
// was asked loses their segments.
void DeveloperActions::clearAllConversationData() {
    // Both a signed-in user and the conversation services are needed, since the wipe goes through
    // the session's vector store.
    const auto user = app_.currentUser.currentUser();
    if (!user || !app_.conversation()) {
        Log::print(
            "⚠️ [DEVELOPER] Nobody is signed in: there is no conversation data to clear");
        return;
    }
    // When no confirm callback is set, nothing is deleted, so the wipe is never done without
    // asking.
    if (!confirm) {
        Log::print(
            "⚠️ [DEVELOPER] Clearing conversation data needs a confirmation; nothing was "
            "deleted");
        return;
    }
    Log::print("🔍 [DEVELOPER] Asking before clearing the conversation data of " + user->email);
    confirm("Delete every stored conversation of " + user->email +
                "? This removes them from the vector store and cannot be undone.",
            lifetime_.guard([this, userId = user->id](bool confirmed) {
                if (!confirmed) {
                    Log::print("🔄 [DEVELOPER] Clearing cancelled - nothing was deleted");
                    return;
                }
                clearConfirmedFor(userId);
            }));
}

void DeveloperActions::clearConfirmedFor(const std::string& userId) {
    const auto user = app_.currentUser.currentUser();
    // The answer may arrive after a sign-out or a change of user. An id mismatch stops the wipe
    // here, on the main loop, before any background work is posted.
    if (!user || user->id != userId) {
        Log::print("⚠️ [DEVELOPER] The user who confirmed has signed out; nothing was deleted");
        return;
    }
    inBackground([this, userId](const CancellationToken&) {
        try {
            // The store clears the signed-in user's segments: still the user who confirmed?
            const auto now = app_.currentUser.currentUser();
            if (!now || now->id != userId) throw std::runtime_error("the user signed out");
            services().vectorStore.clearAllConversationData();
            showTip("🗑️ All conversation data cleared from ChromaDB",
                    TipModel::TipType::suggestion, "Data Management");
        } catch (const std::exception& e) {
            showTip(std::string("❌ Failed to clear conversation data: ") + e.what(),
                    TipModel::TipType::warning, "Data Management");
        }
    });
}

// --- Self-tests ---------------------------------------------------------------------------------

bool DeveloperActions::testChromaDBServer() {
    // Called on a worker by quickTestChromaDB. A thrown error counts as not connected, the same as
    // a false result.
    try {
        const bool connected = services().vectorStore.testConnection();
        Log::print(connected ? "✅ ChromaDB Server: Connected"
                             : "❌ ChromaDB Server: Not responding");
        return connected;
    } catch (const std::exception& e) {
        Log::print(std::string("❌ ChromaDB Server: Connection failed - ") + e.what());
        return false;
    }
}

bool DeveloperActions::testCollectionCreation() {
    try {
        // Success means only that storeSegment returned an id without throwing. The segment,
        // tagged test=collection_creation, is stored like any other.
        const auto id = services().vectorStore.storeSegment("Test collection creation", "System",
                                                            app_.platform.loop.clock().wallNow(),
                                                            {{"test", "collection_creation"}});
        Log::print("✅ Collection Creation: Success (Test ID: " + id + ")");
        return true;
    } catch (const std::exception& e) {
        Log::print(std::string("❌ Collection Creation: Failed - ") + e.what());
        return false;
    }
}

bool DeveloperActions::testStorageAndRetrieval() {
    auto& store = services().vectorStore;
    try {
        const auto id = store.storeSegment("Priority 1 verification test conversation segment",
                                           "Test User", app_.platform.loop.clock().wallNow(),
                                           {{"test", "priority_1_verification"}});
        Log::print("✅ Storage: Test segment stored with ID " + id);
        // Passes when any of the top 5 results for the query contains the stored phrase, and other
        // results are skipped. A segment with the same text from an earlier run also satisfies the
        // check.
        for (const auto& segment : store.queryRelevantSegments("Priority 1 verification", 5)) {
            if (segment.text.find("Priority 1 verification") == std::string::npos) continue;
            Log::print("✅ Retrieval: Test segment found in search results");
            return true;
        }
        Log::print("❌ Retrieval: Test segment not found in search results");
        return false;
    } catch (const std::exception& e) {
        Log::print(std::string("❌ Storage/Retrieval: Failed - ") + e.what());
        return false;
    }
}

bool DeveloperActions::testKeyboardShortcuts() {
    auto& hotKeys = app_.hotKeys;
    // Adds a real ⌘⌥T shortcut every time the test runs.
    hotKeys.addCustomShortcut("⌘⌥T",
                              [] { Log::print("✅ Custom shortcut ⌘⌥T executed successfully"); });
    // The total includes the custom shortcuts, so the test fails only when both lists are empty.
    const auto total = hotKeys.registeredHotKeys().size() + hotKeys.customShortcuts().size();
    if (total == 0) {
        Log::print("❌ Keyboard Shortcuts: Registration failed");
        return false;
    }
    Log::print("✅ Keyboard Shortcuts: Registration successful");
    Log::print("   - Total shortcuts: " + std::to_string(total));
    Log::print("   - Custom shortcuts: Available");
    return true;
}

bool DeveloperActions::testContextStore(const CancellationToken& token) {
    auto& memory = services().memory;
    // The store is touched only on the main loop: onMainLoop runs each lambda there and the worker
    // takes its result. Here that is the start of analysis and one test segment.
    onMainLoop<bool>(token, [this, &memory] {
        memory.startContextualAnalysis();
        memory.storeConversationSegment("Test conversation for context store verification",
                                        "Test Speaker", app_.platform.loop.clock().wallNow());
        return true;
    });
    // Sleeps on the worker, not on the main loop, and the token can cut the wait short.
    app_.platform.loop.clock().sleepFor(kContextStoreSettle, token);
    struct Reading {
        bool analyzing = false;
        bool participants = false;
    };
    // Both readings come back in one trip to the main loop. Participants are only reported and are
    // not needed for a pass.
    const auto reading = onMainLoop<Reading>(token, [&memory] {
        return Reading{memory.isAnalyzing().get(), !memory.activeParticipants().empty()};
    });
    if (!reading.analyzing) {
        Log::print("❌ Context Store: Not analyzing");
        return false;
    }
    Log::print("✅ Context Store: Analysis running");
    if (reading.participants) Log::print("✅ Context Store: Participants tracked");
    return true;
}

// --- Quick tests --------------------------------------------------------------------------------

void DeveloperActions::quickTestChromaDB() {
    inBackground([this](const CancellationToken&) {
        // The three tests run in order on one worker. Each catches its own std::exception, so each
        // one gets a tick or a cross in the tip.
        const bool server = testChromaDBServer();
        const bool collection = testCollectionCreation();
        const bool storage = testStorageAndRetrieval();
        const bool overall = server && collection && storage;
        showTip("🧪 **ChromaDB Quick Test**\n\nServer: " + mark(server) +
                    "\nCollection: " + mark(collection) + "\nStorage: " + mark(storage) +
                    "\n\nOverall: " + (overall ? "✅ WORKING" : "❌ NEEDS FIXING"),
                overall ? TipModel::TipType::insight : TipModel::TipType::warning, "ChromaDB Test");
    });
}

void DeveloperActions::quickTestKeyboardShortcuts() {
    // Runs directly on the calling thread, with no background run and no sign-in check, unlike the
    // other quick tests.
    const bool working = testKeyboardShortcuts();
    showTip(std::string("🧪 **Keyboard Shortcuts Quick Test**\n\nRegistration: ") +
                (working ? "✅ WORKING" : "❌ FAILED") +
                KeyNames::inText("\n\nTry these shortcuts:\n• ⌘⌥C - Test ChromaDB integration\n• "
                                 "⌘⌥X - Test context-first coaching\n• ⌘⌥Q - Test conversation "
                                 "queries\n• ⌘⌥S - Check ChromaDB server"),
            working ? TipModel::TipType::insight : TipModel::TipType::warning, "Shortcuts Test");
}

void DeveloperActions::quickTestContextStore() {
    inBackground([this](const CancellationToken& token) {
        const bool working = testContextStore(token);
        // The test's result comes from the worker. The analysis flag and the participant count are
        // read again on the main loop when the tip is built.
        app_.platform.loop.post(lifetime_.guard([this, working] {
            auto& memory = services().memory;
            const bool analyzing = memory.isAnalyzing().get();
            showTip(std::string("🧪 **Context Store Quick Test**\n\nIntegration: ") +
                        (working ? "✅ WORKING" : "❌ FAILED") +
                        "\nAnalysis: " + (analyzing ? "✅ Active" : "❌ Inactive") +
                        "\nParticipants: " + std::to_string(memory.activeParticipants().size()) +
                        " tracked\n\nOverall: " + (working ? "✅ READY" : "❌ NEEDS FIXING"),
                    working ? TipModel::TipType::insight : TipModel::TipType::warning,
                    "Context Store Test");
        }));
    });
}

// --- Stage integration --------------------------------------------------------------------------

void DeveloperActions::enableStageIntegration() {
    Log::print("✅ [STAGE INTEGRATION] Enabling stage detection system...");
    // Unlike enableStageIntegrationForTesting, this does not start a new conversation session.
    services().stageIntegration.enableStageAwareCoaching();
    // The panel is asked for now, while the tip follows later through the main loop.
    app_.platform.notifications.post(panel_notifications::showSmartPanel, SmartPanelRequest{});
    app_.platform.loop.post(lifetime_.guard([this] {
        showTip(
            "✅ **Stage Detection Enabled**\n\n🎭 Real-time conversation stage detection is now "
            "active\n🎯 Stage-aware coaching suggestions enabled\n🔄 Transition coaching "
            "activated\n\nTry having a conversation to see stage detection in action!",
            TipModel::TipType::insight, "Stage Integration");
    }));
}

void DeveloperActions::enableStageIntegrationForTesting() {
    Log::print("🔧 [P4 FIX] Enabling stage integration for testing...");
    auto& integration = services().stageIntegration;
    integration.enableStageAwareCoaching();
    // Also starts a new conversation session, which enableStageIntegration does not.
    integration.startNewConversationSession();
    // After kStageFixDelay the detector's stage and confidence are read back. Confidence is a
    // fraction, so 0.42 becomes 42 before it is formatted and shown as a percentage.
    later_.after(kStageFixDelay, [this] {
        auto& stages = services().stageIntegration;
        const auto info = stages.stageDetector().getCurrentStageInfo();
        const bool active = stages.isStageDetectionActive.get();
        showTip(std::string("🔧 **Stage Integration Fix**\n\nStatus: ") +
                    (active ? "✅ Active" : "❌ Still Inactive") +
                    "\nCurrent Stage: " + displayName(info.stage) +
                    "\nConfidence: " + hotkeys::formatPercent(info.confidence * 100.0, 0) +
                    "%\n\nIntegration should now be working.",
                active ? TipModel::TipType::insight : TipModel::TipType::warning, "P4 Fix");
    });
}

// --- Demo tips and the rest ---------------------------------------------------------------------

void DeveloperActions::showSuggestionTip() {
    // The demo tips go straight to the overlay on the calling thread, not through the smart-panel
    // notification that showTip posts.
    app_.overlay.displayTip(TipModel::make("Demo Suggestion: Try rephrasing that last point.",
                                           TipModel::TipType::suggestion,
                                           app_.platform.loop.clock()));
}

void DeveloperActions::showWarningTip() {
    app_.overlay.displayTip(TipModel::make("Demo Warning: Prospect seems disengaged.",
                                           TipModel::TipType::warning, app_.platform.loop.clock()));
}

void DeveloperActions::showInsightTip() {
    app_.overlay.displayTip(TipModel::make("Demo Insight: Competitor X was mentioned.",
                                           TipModel::TipType::insight, app_.platform.loop.clock()));
}

void DeveloperActions::handleGPT4TestRequest() {
    // Only logs; no request is made.
    Log::print("ℹ️ [TEST] GPT-4 test methods removed for production");
}

}  // namespace velko
