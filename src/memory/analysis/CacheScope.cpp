/*
 * Holds one cache's scope and runs its forget callback on each change, including an empty scope
 * when the account ends.
 */
#include "memory/analysis/CacheScope.h"

#include "accounts/AccountNotifications.h"

namespace velko {

CacheScopeTracker::CacheScopeTracker(NotificationCenter& center, std::function<void()> forget)
    : forget_(std::move(forget)),
      accountEnded_(observeAccountEnded(center, nullptr, [this] { reset({}); })) {}

void CacheScopeTracker::reset(CacheScope scope) {
    // The scope is set before forget_ runs. An entry checked against the scope after the clear
    // therefore sees the new scope.
    scope_.set(std::move(scope));
    forget_();
}

}  // namespace velko
