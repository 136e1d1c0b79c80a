#include "platform/secrets/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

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

std::string secondsText(Duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", toSeconds(duration));
    return text;
}

KeychainAccessError keychainError(const GError& error, bool expired, Duration timeLimit) {
    using Code = KeychainAccessError::Code;
    if (expired) {
        return {Code::unavailable,
                "The keyring did not answer within " + secondsText(timeLimit) + " s"};
    }
    if (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED) {
        return {Code::locked, lockedDescription};
    }
    // No bus, no keyring service, no default keyring: the transport's own errors.
    if (error.domain == G_IO_ERROR || error.domain == G_DBUS_ERROR) {
        return {Code::unavailable, std::string("The keyring is not available: ") + error.message};
    }
    return {Code::other, std::string("The keyring failed: ") + error.message};
}

// Runs `call(cancellable, &error)`, cancelling it once it runs past `timeLimit`, and throws its
// error as a KeychainAccessError.
template <class Call>
auto withTimeLimit(Clock& clock, Duration timeLimit, Call call) {
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    CancellationSource finished;
    std::atomic<bool> expired = false;
    std::jthread watchdog([&] {
        if (clock.sleepFor(timeLimit, finished.token())) {
            expired = true;
            g_cancellable_cancel(cancellable.get());
        }
    });
    GError* rawError = nullptr;
    auto result = call(cancellable.get(), &rawError);
    finished.cancel();
    watchdog.join();
    if (rawError) {
        std::unique_ptr<GError, GErrorFree> error(rawError);
        throw keychainError(*error, expired, timeLimit);
    }
    return result;
}

std::string label(const std::string& service, const std::string& account) {
    return account.empty() ? service : service + " (" + account + ")";
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(Duration timeLimit, Clock& clock)
    : timeLimit_(timeLimit), clock_(clock) {}

void SecretServiceKeychain::setPassword(const std::string& service, const std::string& account,
                                        const std::string& secret) {
    // Binary values, so that any bytes come back exactly as given.
    SecretValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    withTimeLimit(clock_, timeLimit_, [&](GCancellable* cancellable, GError** error) {
        return secret_password_store_binary_sync(
            &schema(), SECRET_COLLECTION_DEFAULT, label(service, account).c_str(), value.get(),
            cancellable, error, "service", service.c_str(), "account", account.c_str(), nullptr);
    });
}

std::optional<std::string> SecretServiceKeychain::password(const std::string& service,
                                                           const std::string& account) {
    SecretValuePtr value(
        withTimeLimit(clock_, timeLimit_, [&](GCancellable* cancellable, GError** error) {
            return secret_password_lookup_binary_sync(&schema(), cancellable, error, "service",
                                                      service.c_str(), "account", account.c_str(),
                                                      nullptr);
        }));
    if (!value) {
        throwIfLocked();
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

void SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
    const bool deleted =
        withTimeLimit(clock_, timeLimit_, [&](GCancellable* cancellable, GError** error) {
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
    return withTimeLimit(clock_, timeLimit_, [](GCancellable* cancellable, GError** error) {
        GObjectPtr<SecretService> service(
            secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, error));
        if (!service) return KeyringState::missing;
        GObjectPtr<SecretCollection> keyring(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, error));
        if (!keyring) return KeyringState::missing;
        return secret_collection_get_locked(keyring.get()) ? KeyringState::locked
                                                           : KeyringState::unlocked;
    });
}

void SecretServiceKeychain::throwIfLocked() {
    if (defaultKeyringState() == KeyringState::locked) {
        throw KeychainAccessError(KeychainAccessError::Code::locked, lockedDescription);
    }
}

} // namespace velko
