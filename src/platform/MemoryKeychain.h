#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/Guarded.h"
#include "platform/Keychain.h"

namespace velko {

// A key store in memory, for tests: the same semantics as the real one, and failures on demand.
class MemoryKeychain final : public Keychain {
public:
    void setPassword(const std::string& service, const std::string& account,
                     const std::string& secret) override;
    std::optional<std::string> password(const std::string& service,
                                        const std::string& account) override;
    void remove(const std::string& service, const std::string& account) override;
    bool isAvailable() override;

    // Makes every later call throw `failure` (and isAvailable() answer false) until called with
    // nothing.
    void failWith(std::optional<KeychainAccessError> failure);

private:
    struct State {
        std::map<std::pair<std::string, std::string>, std::string> items;
        std::optional<KeychainAccessError> failure;
    };

    // Throws the injected failure, if any.
    static void check(const State& state);

    Guarded<State> state_;
};

}  // namespace velko
