#pragma once

#include <compare>
#include <functional>
#include <string>
#include <vector>

#include "platform/Guarded.h"
#include "platform/NotificationCenter.h"

namespace velko {

// Whose conversation a cached answer belongs to. Every cache of the analysis keys its entries by
// it, so nothing learned in one user's session is ever answered in another's.
struct CacheScope {
    std::string userId;
    std::string sessionId;

    auto operator<=>(const CacheScope&) const = default;
};

// What the context store tells the analysis caches about its sessions.
class SessionScopedCache {
public:
    virtual ~SessionScopedCache() = default;

    // A conversation session started for `scope`: everything cached before is forgotten and
    // new entries belong to `scope`. Any thread.
    virtual void sessionDidStart(const CacheScope& scope) = 0;
    // The current session ended: everything cached is forgotten. Any thread.
    virtual void sessionDidEnd() = 0;
};

// The current scope of one cache, reset whenever the user leaves the account (signing out, an
// expired session, a deleted account). `forget` runs on every change of scope and on leaving,
// on the thread that caused it. Declare it as the cache's last
// member, so its observer ends before the rest of the cache.
class CacheScopeTracker {
public:
    CacheScopeTracker(NotificationCenter& center, std::function<void()> forget);

    CacheScope current() const { return scope_.get(); }
    bool isCurrent(const CacheScope& scope) const { return current() == scope; }
    // Sets the scope and forgets everything.
    void reset(CacheScope scope);

private:
    Guarded<CacheScope> scope_;
    std::function<void()> forget_;
    std::vector<ObserverToken> accountEnded_;
};

}  // namespace velko
