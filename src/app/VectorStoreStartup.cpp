/*
 * Runs the vector store's launch steps as BackgroundJobs on the pool: a clean-up made of a manual
 * sweep, a pause and an aggressive sweep; an auto-start that tests the server, runs the start
 * script through bash when it does not answer, pauses and then queues a retest; and a plain
 * connection check. Cancellable steps get a token that cuts their pauses short. Connection results
 * are printed from the main loop.
 */
#include "app/VectorStoreStartup.h"

#include "platform/Log.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko {
VectorStoreStartup::VectorStoreStartup(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

VectorStoreStartup::~VectorStoreStartup() {
    // Cancelling first ends the pauses early; waiting first would sit out up to the 5 s start
    // pause. Waiting keeps every step from touching `this` after destruction.
    steps_.cancelAll();
    steps_.waitUntilDone();
}

std::filesystem::path VectorStoreStartup::scriptPath(const std::filesystem::path& home) {
    return home / "tavrin" / "start-chromadb.sh";
}

void VectorStoreStartup::runStartupChromaDBCleanup() {
    Log::print("🧹 [STARTUP] Running aggressive ChromaDB cleanup...");
    steps_.postCancellable(deps_.pool, [this](const CancellationToken& stopping) {
        deps_.store.performManualCleanup();
        // A cancelled pause is no reason to skip the second sweep.
        deps_.loop.clock().sleepFor(cleanupPause, stopping);
        deps_.store.performAggressiveCleanup();
        Log::print("✅ [STARTUP] Aggressive ChromaDB cleanup completed");
    });
}

void VectorStoreStartup::autoStartChromaDB() {
    steps_.postCancellable(deps_.pool, [this](const CancellationToken& stopping) {
        try {
            // Only a true answer skips the start; a false answer goes on to the script without a
            // log line, and a thrown error logs "not running" first.
            if (deps_.store.testConnection()) {
                Log::print("✅ [APP DELEGATE] ChromaDB already running");
                return;
            }
        } catch (const std::exception&) {
            Log::print("🔍 [APP DELEGATE] ChromaDB not running, attempting to start...");
        }
        const auto script = scriptPath(deps_.home);
        Log::print("🔍 [APP DELEGATE] Using script path: " + script.string());
        std::error_code ignored;
        // The error_code overload makes an unreadable path count as missing instead of throwing.
        if (!std::filesystem::exists(script, ignored)) {
            Log::print("❌ [APP DELEGATE] Script not found at: " + script.string());
            return;
        }
        ProcessResult result;
        try {
            // The script runs in its own folder. Its exit status is only logged, so a failing
            // script still leads to the pause and the retest.
            result = deps_.processes.run("/bin/bash", {script.string()}, script.parent_path());
        } catch (const std::exception& e) {
            Log::print(std::string("❌ [APP DELEGATE] Failed to execute start command: ") +
                       e.what());
            return;
        }
        Log::print("🔍 [APP DELEGATE] Script output: " + result.output);
        Log::print("🚀 [APP DELEGATE] ChromaDB start command executed with exit code: " +
                   std::to_string(result.exitStatus));
        // A false result means the pause was cancelled; then no retest is queued.
        if (!deps_.loop.clock().sleepFor(startPause, stopping)) {
            Log::print("❌ [APP DELEGATE] Failed to execute start command: cancelled");
            return;
        }
        // The retest is a new job that cannot be cancelled, so the destructor waits for it.
        retest();
    });
}

void VectorStoreStartup::retest() {
    steps_.post(deps_.pool, [this] {
        try {
            const bool connected = deps_.store.testConnection();
            // The result prints from the main loop, while a thrown error prints from the worker.
            deps_.loop.post([connected] {
                Log::print(connected
                               ? "✅ [APP DELEGATE] ChromaDB auto-start successful!"
                               : "⚠️ [APP DELEGATE] ChromaDB auto-start may have failed - "
                                 "not responding");
            });
        } catch (const std::exception& e) {
            Log::print(std::string("❌ [APP DELEGATE] ChromaDB connection test failed: ") +
                       e.what());
        }
    });
}

void VectorStoreStartup::checkChromaDBConnection() {
    steps_.post(deps_.pool, [this] {
        try {
            const bool connected = deps_.store.testConnection();
            // reportChromaDBConnection is static, so the posted task holds only the bool and not
            // `this`.
            deps_.loop.post([connected] { reportChromaDBConnection(connected); });
        } catch (const std::exception& e) {
            Log::print(std::string("❌ [APP DELEGATE] ChromaDB connection error: ") + e.what());
        }
    });
}

void VectorStoreStartup::reportChromaDBConnection(bool connected) {
    if (connected) {
        Log::print("✅ [APP DELEGATE] ChromaDB connection successful");
        Log::print("🎯 [CHROMADB] Database ready for conversation storage");
    } else {
        Log::print("❌ [APP DELEGATE] ChromaDB connection failed");
    }
}

}  // namespace velko
