#pragma once

#include <optional>
#include <string>

#include "platform/Future.h"
#include "platform/Keychain.h"
#include "platform/SerialQueue.h"

namespace velko {

// The bearer token of the signed-in session, kept as one key store item and never in the
// settings file. Key store calls can block (a keyring waiting to be unlocked), so they run off
// the main thread, one at a time and in the order asked: a sign-out's clear always lands after
// the sign-in's save. Only the token's presence and length are ever logged.
class AuthTokenStore {
public:
    static constexpr const char* service = "com.tavrin.auth.token";

    explicit AuthTokenStore(Keychain& keychain, TaskPool& pool = TaskPool::shared());

    // The stored token; nothing when there is none or the key store cannot be read.
    Future<std::optional<std::string>> load();
    // Whether the key store took the token.
    Future<bool> save(std::string token);
    void clear();

private:
    Keychain& keychain_;
    SerialQueue queue_;
};

}  // namespace velko
