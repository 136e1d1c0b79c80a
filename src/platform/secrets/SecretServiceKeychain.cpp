#include "platform/secrets/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>

#include "platform/SessionBus.h"

namespace velko {
namespace {

const SecretSchema& schema() {
    static const SecretSchema schema = [] {
        SecretSchema built{};
        built.name = "com.velko.GenericPassword";
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return schema;
}

constexpr const char* lockedDescription = "The keyring is locked";

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

KeychainAccessError keychainError(const GError& error) {
    using Code = KeychainAccessError::Code;
    if (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED) {
        return {Code::locked, lockedDescription};
    }
    // No bus, no keyring service, no default keyring: the transport's own errors.
    if (error.domain == G_IO_ERROR || error.domain == G_DBUS_ERROR) {
        return {Code::unavailable, std::string("The keyring is not available: ") + error.message};
    }
    return {Code::other, std::string("The keyring failed: ") + error.message};
}

// One call's answer, shared with the thread that waits for it: that thread outlives the
// caller's wait when the service never answers.
template <class Result>
struct Answer {
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    std::atomic<bool> done = false;
    Result result{};
    std::unique_ptr<GError, GErrorFree> error;
};

// Runs `call(cancellable, &error)` on a thread of its own and waits for it at most the stall's
// time limit, so the caller gets its answer in time whatever the service does: a call cancelled
// in the middle of an unlock prompt, or of a bus being started, does not always return. The call
// owns everything it uses. Its error is thrown as a KeychainAccessError.
template <class Call>
auto withTimeLimit(KeyringStall& stall, Call call) {
    // Without a session bus, libsecret would have one started (and a keyring activated on it),
    // which outlives Velko.
    if (!SessionBus::address()) {
        throw KeychainAccessError(KeychainAccessError::Code::unavailable,
                                  "The keyring is not available: there is no D-Bus session bus");
    }
    using Result = std::invoke_result_t<Call&, GCancellable*, GError**>;
    auto answer = std::make_shared<Answer<Result>>();
    try {
        stall.await(
            [&answer, &call] {
                std::thread([answer, call = std::move(call)]() mutable {
                    GError* error = nullptr;
                    answer->result = call(answer->cancellable.get(), &error);
                    answer->error.reset(error);
                    answer->done.store(true, std::memory_order_release);
                    Clock::wakeWaiters();
                }).detach();
            },
            [&answer] { return answer->done.load(std::memory_order_acquire); });
    } catch (const KeychainAccessError&) {
        g_cancellable_cancel(answer->cancellable.get());
        throw;
    }
    if (answer->error) throw keychainError(*answer->error);
    return std::move(answer->result);
}

SecretServiceKeychain::KeyringState askDefaultKeyringState(GCancellable* cancellable,
                                                           GError** error) {
    using KeyringState = SecretServiceKeychain::KeyringState;
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, error));
    if (!service) return KeyringState::missing;
    GObjectPtr<SecretCollection> keyring(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, error));
    if (!keyring) return KeyringState::missing;
    return secret_collection_get_locked(keyring.get()) ? KeyringState::locked
                                                       : KeyringState::unlocked;
}

// Whether the keyring answers a question that changes nothing (which is its default keyring),
// however long that takes: any answer, an error included, but the bus giving up on it. Without
// a time limit of ours, so that a keyring that comes back answers the question already asked.
bool keyringAnswers() {
    GError* error = nullptr;
    askDefaultKeyringState(nullptr, &error);
    if (!error) return true;
    const std::unique_ptr<GError, GErrorFree> owned(error);
    return !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) &&
           !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) &&
           !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) &&
           !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

std::string label(const std::string& service, const std::string& account) {
    return account.empty() ? service : service + " (" + account + ")";
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(Duration timeLimit, Clock& clock)
    : stall_(clock, timeLimit, keyringAnswers) {}

void SecretServiceKeychain::setPassword(const std::string& service, const std::string& account,
                                        const std::string& secret) {
    withTimeLimit(stall_, [service, account, secret](GCancellable* cancellable, GError** error) {
        // Binary values, so that any bytes come back exactly as given.
        SecretValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        return secret_password_store_binary_sync(
            &schema(), SECRET_COLLECTION_DEFAULT, label(service, account).c_str(), value.get(),
            cancellable, error, "service", service.c_str(), "account", account.c_str(), nullptr);
    });
}

std::optional<std::string> SecretServiceKeychain::password(const std::string& service,
                                                           const std::string& account) {
    auto found = withTimeLimit(stall_,
                               [service, account](GCancellable* cancellable,
                                                  GError** error) -> std::optional<std::string> {
                                   SecretValuePtr value(secret_password_lookup_binary_sync(
                                       &schema(), cancellable, error, "service", service.c_str(),
                                       "account", account.c_str(), nullptr));
                                   if (!value) return std::nullopt;
                                   gsize length = 0;
                                   const gchar* bytes = secret_value_get(value.get(), &length);
                                   return std::string(bytes, length);
                               });
    if (!found) throwIfLocked();
    return found;
}

void SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
    const bool deleted =
        withTimeLimit(stall_, [service, account](GCancellable* cancellable, GError** error) {
            return secret_password_clear_sync(&schema(), cancellable, error, "service",
                                              service.c_str(), "account", account.c_str(), nullptr);
        });
    if (!deleted) throwIfLocked();
}

bool SecretServiceKeychain::isAvailable() {
    try {
        return defaultKeyringState() == KeyringState::unlocked;
    } catch (const KeychainAccessError&) {
        return false;
    }
}

SecretServiceKeychain::KeyringState SecretServiceKeychain::defaultKeyringState() {
    return withTimeLimit(stall_, askDefaultKeyringState);
}

void SecretServiceKeychain::throwIfLocked() {
    if (defaultKeyringState() == KeyringState::locked) {
        throw KeychainAccessError(KeychainAccessError::Code::locked, lockedDescription);
    }
}

}  // namespace velko
