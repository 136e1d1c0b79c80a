/*
 * Keeps the streaming token in memory behind a mutex and runs every key store read and write on
 * the task pool through a set of background jobs. load reads the token in the background, moving a
 * copy out of the settings first, and hands it to the caller on the main loop. save changes the
 * in-memory token at once and writes it in the background. saved_ lets a save made while a load is
 * under way win over the value that load read.
 */
#include "link/StreamingCredentials.h"

#include "platform/Log.h"

namespace velko {

StreamingCredentials::StreamingCredentials(KeychainManager& keys, UserDefaults& defaults,
                                           TaskPool& pool, MainLoop& loop)
    : keys_(keys), defaults_(defaults), pool_(pool), loop_(loop) {}

StreamingCredentials::~StreamingCredentials() {
    // The posted jobs capture this, so waiting for them here keeps them from touching members
    // after destruction.
    jobs_.waitUntilDone();
}

void StreamingCredentials::load(std::function<void(std::optional<std::string>)> done) {
    auto delivered = lifetime_.guard(std::move(done));
    jobs_.post(pool_, [this, delivered] {
        auto read = readMovingOldToken();
        std::optional<std::string> token;
        {
            // A token saved meanwhile is newer than the one read.
            std::lock_guard lock(mutex_);
            // If save ran after this load was posted, the read value is older and is dropped: load
            // reads "A", save("B") lands meanwhile, and token_ stays "B", which is also what done
            // gets.
            if (!saved_) token_ = std::move(read);
            token = token_;
        }
        // The token is copied under the lock, so done gets exactly that snapshot.
        loop_.post([delivered, token]() mutable { delivered(token); });
    });
}

void StreamingCredentials::save(std::string token) {
    {
        std::lock_guard lock(mutex_);
        // Memory is set before the write is posted, so token() returns the new value even before
        // the key store has it.
        token_ = token;
        saved_ = true;
    }
    jobs_.post(pool_, [this, token] {
        try {
            keys_.storeStreamingToken(token);
        } catch (const KeychainError& error) {
            // A failed write is only logged; token_ keeps the value for this run.
            Log::line("❌", "LINK", std::string("Streaming token not saved: ") + error.what());
        }
    });
}

// A token that cannot reach the key store stays in the settings, and is still used this run.
std::optional<std::string> StreamingCredentials::readMovingOldToken() {
    keys_.moveOutOfSettings(defaults_, KeychainManager::PlainTextSetting::streamingToken);
    try {
        return keys_.streamingToken();
    } catch (const KeychainError& error) {
        Log::line("❌", "LINK", std::string("Streaming token not read: ") + error.what());
        // When the key store cannot be read, the plain settings value is used instead; this is
        // empty once a move has succeeded.
        return defaults_.stringValue(std::string(
            KeychainManager::settingsKey(KeychainManager::PlainTextSetting::streamingToken)));
    }
}

std::optional<std::string> StreamingCredentials::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

}  // namespace velko
