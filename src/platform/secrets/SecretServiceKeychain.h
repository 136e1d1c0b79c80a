#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Keychain.h"

namespace velko {

// A keyring that stopped answering (its daemon stopped or hung): once a call has outlived its time
// limit, the calls after it fail at once, until that call returns, rather than each waiting out
// its own limit. Said once in the log when it begins and once when it ends. Thread-safe.
class KeyringStall {
public:
    // Throws KeychainAccessError (unavailable) while the call that stalled has not returned.
    void throwIfStalled();
    // A call outlived `timeLimit`; `done` turns true when it returns.
    void began(std::shared_ptr<const std::atomic<bool>> done, Duration timeLimit);

private:
    std::mutex mutex_;
    std::shared_ptr<const std::atomic<bool>> waiting_;
    Duration timeLimit_{};
};

// Items in the session's Secret Service keyring (the default collection), through libsecret's
// blocking calls, which run their own main context and so work on any thread without an event
// loop. No plain-text fallback: without a keyring every call throws.
class SecretServiceKeychain final : public Keychain {
public:
    // Each call gives up after `timeLimit`: a keyring waiting on an unlock prompt that nobody can
    // answer must not hold the calling thread for good.
    explicit SecretServiceKeychain(Duration timeLimit = std::chrono::seconds(5),
                                   Clock& clock = Clock::system());

    void setPassword(const std::string& service, const std::string& account,
                     const std::string& secret) override;
    std::optional<std::string> password(const std::string& service,
                                        const std::string& account) override;
    void remove(const std::string& service, const std::string& account) override;
    // A default keyring exists and is unlocked.
    bool isAvailable() override;

private:
    enum class KeyringState { missing, locked, unlocked };

    KeyringState defaultKeyringState();
    // A locked keyring hides its items from lookups instead of failing them: a miss means
    // nothing until the keyring is known to be unlocked.
    void throwIfLocked();

    Duration timeLimit_;
    Clock& clock_;
    KeyringStall stall_;
};

}  // namespace velko
