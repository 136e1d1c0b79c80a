#include "link/StreamingCredentials.h"

#include "platform/Log.h"

namespace velko {
namespace {

constexpr const char* kOldSettingsKey = "ApiKey";

}  // namespace

StreamingCredentials::StreamingCredentials(KeychainManager& keys, UserDefaults& defaults,
                                           TaskPool& pool, MainLoop& loop)
    : keys_(keys), defaults_(defaults), pool_(pool), loop_(loop) {}

StreamingCredentials::~StreamingCredentials() {
    jobs_.waitUntilDone();
}

void StreamingCredentials::load(std::function<void(std::optional<std::string>)> done) {
    auto delivered = lifetime_.guard(std::move(done));
    jobs_.post(pool_, [this, delivered] {
        auto token = readMovingOldToken();
        keep(token);
        loop_.post([delivered, token]() mutable { delivered(token); });
    });
}

void StreamingCredentials::save(std::string token) {
    keep(token);
    jobs_.post(pool_, [this, token] {
        try {
            keys_.storeStreamingToken(token);
        } catch (const KeychainError& error) {
            Log::line("❌", "LINK", std::string("Streaming token not saved: ") + error.what());
        }
    });
}

// A token that cannot reach the key store stays in the settings, and is still used this run.
std::optional<std::string> StreamingCredentials::readMovingOldToken() {
    try {
        if (auto old = defaults_.stringValue(kOldSettingsKey)) {
            keys_.storeStreamingToken(*old);
            defaults_.remove(kOldSettingsKey);
            Log::line("🔐", "LINK", "Streaming token moved from the settings to the key store");
            return old;
        }
        return keys_.streamingToken();
    } catch (const KeychainError& error) {
        Log::line("❌", "LINK", std::string("Streaming token not read: ") + error.what());
        return defaults_.stringValue(kOldSettingsKey);
    }
}

void StreamingCredentials::keep(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

std::optional<std::string> StreamingCredentials::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

}  // namespace velko
