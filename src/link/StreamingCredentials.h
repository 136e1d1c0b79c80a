#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "accounts/KeychainManager.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

namespace velko {

// The streaming server's token. It lives in the key store; a token an earlier version left in
// the plain settings ("ApiKey") moves there on the first load and leaves the settings. Never
// logged. The key store's calls run on the pool; the token last loaded or saved is kept here.
class StreamingCredentials {
public:
    StreamingCredentials(KeychainManager& keys, UserDefaults& defaults, TaskPool& pool,
                         MainLoop& loop);
    ~StreamingCredentials();
    StreamingCredentials(const StreamingCredentials&) = delete;
    StreamingCredentials& operator=(const StreamingCredentials&) = delete;

    // Reads the token (moving an old one first) off the main loop; `done` gets it there.
    void load(std::function<void(std::optional<std::string>)> done);
    // Keeps `token` now and writes it to the key store in the background.
    void save(std::string token);

    // What was last loaded or saved; nothing before, or when no token is stored. Any thread.
    std::optional<std::string> token() const;

private:
    std::optional<std::string> readMovingOldToken();

    KeychainManager& keys_;
    UserDefaults& defaults_;
    TaskPool& pool_;
    MainLoop& loop_;
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    bool saved_ = false;
    Lifetime lifetime_;
    BackgroundJobs jobs_;
};

}  // namespace velko
