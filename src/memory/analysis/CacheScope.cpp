#include "memory/analysis/CacheScope.h"

#include "accounts/AccountNotifications.h"

namespace velko {

CacheScopeTracker::CacheScopeTracker(NotificationCenter& center, std::function<void()> forget)
    : forget_(std::move(forget)) {
    for (const char* name : AccountNotifications::accountEnded) {
        accountEnded_.push_back(
            center.observeDirect(name, [this](const Notification&) { reset({}); }));
    }
}

void CacheScopeTracker::reset(CacheScope scope) {
    scope_.set(std::move(scope));
    forget_();
}

}  // namespace velko
