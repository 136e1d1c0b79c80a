/*
 * Each key store call on the token item becomes a task on the serial queue: load and save hand
 * back a future holding the token or the outcome, while clear tells its caller nothing. Every task
 * catches the key store's access error, logs it, and turns it into no token or false instead of
 * letting it escape.
 */
#include "accounts/AuthTokenStore.h"

#include "platform/Log.h"
#include "platform/secrets/SecretServiceKeychain.h"

namespace velko {
namespace {

// One item, found by its service alone.
const std::string kTokenAccount;

// Logs describe the token only by its size, so a 40-byte token appears as "40 characters".
std::string lengthText(const std::string& token) {
    return std::to_string(token.size()) + " characters";
}

}  // namespace

AuthTokenStore::AuthTokenStore(Keychain& keychain, TaskPool& pool)
    : keychain_(keychain), queue_(service, pool, TaskPriority::userInitiated) {}

Future<std::optional<std::string>> AuthTokenStore::load() {
    // The task holds the keychain by reference, so the keychain must outlive every task still
    // queued.
    return queue_.submit([&keychain = keychain_]() -> std::optional<std::string> {
        try {
            auto token = keychain.password(service, kTokenAccount);
            Log::line("🔐", "SECURITY",
                      token ? "Auth token found in the key store (" + lengthText(*token) + ")"
                            : std::string("No auth token in the key store"));
            return token;
        } catch (const KeychainAccessError& error) {
            Log::line(
                "❌", "SECURITY",
                std::string("Could not read the auth token from the key store: ") + error.what());
            // To the caller, a failed read looks the same as having no token.
            return std::nullopt;
        }
    });
}

Future<bool> AuthTokenStore::save(std::string token) {
    // The token is moved into the task, so the task does not depend on the caller's string staying
    // alive.
    return queue_.submit([&keychain = keychain_, token = std::move(token)] {
        try {
            keychain.setPassword(service, kTokenAccount, token);
            Log::line("🔐", "SECURITY",
                      "Auth token stored in the key store (" + lengthText(token) + ")");
            return true;
        } catch (const KeychainAccessError& error) {
            Log::line(
                "❌", "SECURITY",
                std::string("Could not store the auth token in the key store: ") + error.what());
            return false;
        }
    });
}

void AuthTokenStore::clear() {
    // Failure is only logged, so the caller cannot learn whether the item was removed.
    queue_.async([&keychain = keychain_] {
        try {
            keychain.remove(service, kTokenAccount);
            Log::line("🔐", "SECURITY", "Auth token removed from the key store");
        } catch (const KeychainAccessError& error) {
            Log::line(
                "❌", "SECURITY",
                std::string("Could not remove the auth token from the key store: ") + error.what());
        }
    });
}

}  // namespace velko
