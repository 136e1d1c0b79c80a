#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace velko {

// A failed key store operation, with a description the user can read. Never carries a secret.
class KeychainAccessError : public std::runtime_error {
public:
    enum class Code {
        unavailable,  // no key store to talk to: no session bus, no keyring, no answer in time
        locked,       // the keyring is there but locked
        other,
    };

    KeychainAccessError(Code code, const std::string& description)
        : std::runtime_error(description), code_(code) {}

    Code code() const { return code_; }

private:
    Code code_;
};

// Generic-password items, one per service and account. Calls block and may come from any
// thread; failures throw KeychainAccessError. Secrets are bytes as given and are never logged.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Creates or replaces the item.
    virtual void setPassword(const std::string& service, const std::string& account,
                             const std::string& secret) = 0;
    // The item's secret, or nothing when there is no such item.
    virtual std::optional<std::string> password(const std::string& service,
                                                const std::string& account) = 0;
    // Deletes the item; deleting a missing item is not an error.
    virtual void remove(const std::string& service, const std::string& account) = 0;
    // Whether items can be stored and read now, without asking the user to unlock anything.
    virtual bool isAvailable() = 0;
};

}  // namespace velko
