/*
 * An in-memory Keychain keyed by the (service, account) pair. Every operation first throws the
 * injected failure, if one is set. isAvailable() is the only call that reports the failure without
 * throwing.
 */
#include "platform/MemoryKeychain.h"

namespace velko {

void MemoryKeychain::check(const State& state) {
    // Throws a copy of the stored error, so the same failure keeps hitting every later call until
    // failWith() clears it.
    if (state.failure) throw *state.failure;
}

void MemoryKeychain::setPassword(const std::string& service, const std::string& account,
                                 const std::string& secret) {
    state_.write([&](State& state) {
        check(state);
        // operator[] creates the item or overwrites its secret.
        state.items[{service, account}] = secret;
    });
}

std::optional<std::string> MemoryKeychain::password(const std::string& service,
                                                    const std::string& account) {
    return state_.read([&](const State& state) -> std::optional<std::string> {
        check(state);
        const auto item = state.items.find({service, account});
        if (item == state.items.end()) return std::nullopt;
        return item->second;
    });
}

void MemoryKeychain::remove(const std::string& service, const std::string& account) {
    state_.write([&](State& state) {
        check(state);
        // Erasing a missing key does nothing, which matches the Keychain rule that removing a
        // missing item is not an error.
        state.items.erase({service, account});
    });
}

bool MemoryKeychain::isAvailable() {
    return state_.read([](const State& state) { return !state.failure; });
}

// Passing nothing clears the failure.
void MemoryKeychain::failWith(std::optional<KeychainAccessError> failure) {
    state_.write([&](State& state) { state.failure = std::move(failure); });
}

}  // namespace velko
