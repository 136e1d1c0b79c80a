#pragma once

#include "platform/Keychain.h"
#include "platform/MainLoop.h"

namespace velko {

// The key store as the application's services use it. Any call may block for seconds (a keyring
// that does not answer is given up on only after its time limit), so none may run on the main
// loop: one that does aborts, naming itself, in every build but Release.
class OffMainLoopKeychain final : public Keychain {
public:
    OffMainLoopKeychain(Keychain& keychain, const MainLoop& loop)
        : keychain_(keychain), loop_(loop) {}

    void setPassword(const std::string& service, const std::string& account,
                     const std::string& secret) override;
    std::optional<std::string> password(const std::string& service,
                                        const std::string& account) override;
    void remove(const std::string& service, const std::string& account) override;
    bool isAvailable() override;

private:
    Keychain& keychain_;
    const MainLoop& loop_;
};

}  // namespace velko
