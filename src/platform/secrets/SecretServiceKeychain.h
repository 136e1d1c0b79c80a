#pragma once

#include <chrono>

#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/secrets/KeyringStall.h"

namespace velko {

// Items in the session's Secret Service keyring (the default collection), through libsecret's
// blocking calls, which run their own main context and so work on any thread without an event
// loop. No plain-text fallback: without a keyring every call throws.
class SecretServiceKeychain final : public Keychain {
public:
    // Each call gives up after `timeLimit`: a keyring waiting on an unlock prompt that nobody can
    // answer must not hold the calling thread for good. Once one has, the keyring counts as
    // stalled and the others fail at once until it answers again (KeyringStall).
    explicit SecretServiceKeychain(Duration timeLimit = std::chrono::seconds(5),
                                   Clock& clock = Clock::system());

    void setPassword(const std::string& service, const std::string& account,
                     const std::string& secret) override;
    std::optional<std::string> password(const std::string& service,
                                        const std::string& account) override;
    void remove(const std::string& service, const std::string& account) override;
    // A default keyring exists and is unlocked.
    bool isAvailable() override;

    enum class KeyringState { missing, locked, unlocked };

private:
    KeyringState defaultKeyringState();
    // A locked keyring hides its items from lookups instead of failing them: a miss means
    // nothing until the keyring is known to be unlocked.
    void throwIfLocked();

    KeyringStall stall_;
};

}  // namespace velko
