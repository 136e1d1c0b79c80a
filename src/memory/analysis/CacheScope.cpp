#include "memory/analysis/CacheScope.h"

namespace velko {

CacheScopeTracker::CacheScopeTracker(NotificationCenter& center, std::function<void()> forget)
    : forget_(std::move(forget)),
      signOut_(center.observeDirect(signOutNotification, [this](const Notification&) {
          reset({});
      })) {}

void CacheScopeTracker::reset(CacheScope scope) {
    scope_.set(std::move(scope));
    forget_();
}

}  // namespace velko
