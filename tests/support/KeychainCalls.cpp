/*
 * Wraps another Keychain, counting each call in flight with a scoped Call guard, and lets tests
 * move the manual loop's virtual time only when that count is zero. The guard's destructor
 * decrements the shared atomic even when the wrapped call throws. awaitAnswers runs the loop until
 * the count drops, and advance calls it before stepping time.
 */
#include "support/KeychainCalls.h"

#include <stdexcept>

namespace velko::test {

// Counted from before the worker asks until after it has its answer: in between, its wait is
// the only thing the virtual clock does not see.
class KeychainCalls::Call {
public:
    explicit Call(std::atomic<int>& outstanding) : outstanding_(outstanding) { ++outstanding_; }
    ~Call() { --outstanding_; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    std::atomic<int>& outstanding_;
};

void KeychainCalls::setPassword(const std::string& service, const std::string& account,
                                const std::string& secret) {
    const Call call(outstanding_);
    keychain_.setPassword(service, account, secret);
}

std::optional<std::string> KeychainCalls::password(const std::string& service,
                                                   const std::string& account) {
    const Call call(outstanding_);
    return keychain_.password(service, account);
}

void KeychainCalls::remove(const std::string& service, const std::string& account) {
    const Call call(outstanding_);
    keychain_.remove(service, account);
}

bool KeychainCalls::isAvailable() {
    const Call call(outstanding_);
    return keychain_.isAvailable();
}

void KeychainCalls::awaitAnswers() {
    // runUntil returns false when its limit passes while a call is still out.
    if (!loop_.runUntil([this] { return outstanding_.load() == 0; })) {
        throw std::runtime_error("the key store did not answer within the loop's limit");
    }
}

void KeychainCalls::advance(Duration d) {
    awaitAnswers();
    loop_.advance(d);
}

}  // namespace velko::test
