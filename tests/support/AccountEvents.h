#pragma once

#include <string_view>

#include "accounts/AccountNotifications.h"

namespace velko::test {

// Posts the way of leaving an account named `name` ("UserDidSignOut", "SessionExpired" or
// "AccountWasDeleted") on `center`, with the payload its poster gives it.
inline void postAccountEnded(NotificationCenter& center, std::string_view name) {
    if (name == AccountNotifications::sessionExpired.name) {
        center.post(AccountNotifications::sessionExpired, {"Your session has expired"});
    } else if (name == AccountNotifications::accountWasDeleted.name) {
        center.post(AccountNotifications::accountWasDeleted, {"Your account has been deleted"});
    } else {
        center.post(AccountNotifications::userDidSignOut);
    }
}

}  // namespace velko::test
