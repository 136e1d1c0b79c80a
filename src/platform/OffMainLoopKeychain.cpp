/*
 * Forwards every Keychain call to the wrapped store, first asserting that the caller is not on the
 * main loop, because a key store may block for seconds. In builds without VELKO_MAIN_LOOP_CHECKS
 * the assertions expand to nothing and only the forwarding remains.
 */
#include "platform/OffMainLoopKeychain.h"

#include "platform/MainLoopAffinity.h"

namespace velko {

void OffMainLoopKeychain::setPassword(const std::string& service, const std::string& account,
                                      const std::string& secret) {
    // Checked before forwarding, so a main-thread caller aborts before the store can block.
    VELKO_ASSERT_OFF_MAIN_LOOP(loop_);
    keychain_.setPassword(service, account, secret);
}

std::optional<std::string> OffMainLoopKeychain::password(const std::string& service,
                                                         const std::string& account) {
    VELKO_ASSERT_OFF_MAIN_LOOP(loop_);
    return keychain_.password(service, account);
}

void OffMainLoopKeychain::remove(const std::string& service, const std::string& account) {
    VELKO_ASSERT_OFF_MAIN_LOOP(loop_);
    keychain_.remove(service, account);
}

bool OffMainLoopKeychain::isAvailable() {
    VELKO_ASSERT_OFF_MAIN_LOOP(loop_);
    // Checked too: asking whether the store is available may itself wait on the store.
    return keychain_.isAvailable();
}

}  // namespace velko
