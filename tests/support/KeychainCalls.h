#pragma once

#include <atomic>

#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/ManualMainLoop.h"

namespace velko::test {

// The key store as an application under test uses it, counting the calls it is still answering,
// and the test's steps of virtual time, which wait for those answers. A real store answers on
// real time, while the worker waiting for it counts as settled to the virtual clock: a step taken
// then lets the work that follows the answer run on virtual time that should have passed before
// it (a click pressed and released inside one step, a time limit run out while the store was
// still answering). So virtual time moves here only while the store answers no call.
class KeychainCalls final : public Keychain {
public:
    KeychainCalls(Keychain& keychain, ManualMainLoop& loop) : keychain_(keychain), loop_(loop) {}

    void setPassword(const std::string& service, const std::string& account,
                     const std::string& secret) override;
    std::optional<std::string> password(const std::string& service,
                                        const std::string& account) override;
    void remove(const std::string& service, const std::string& account) override;
    bool isAvailable() override;

    // Real time (the loop's limit, running what falls due meanwhile) until no call is out; throws
    // when the store is still answering then.
    void awaitAnswers();
    // The answers, then `d` of virtual time.
    void advance(Duration d);

private:
    class Call;

    Keychain& keychain_;
    ManualMainLoop& loop_;
    std::atomic<int> outstanding_{0};
};

}  // namespace velko::test
