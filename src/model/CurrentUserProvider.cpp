/*
 * Both shared() accessors return one SettableCurrentUser, created once and never destroyed.
 */
#include "model/CurrentUserProvider.h"

namespace velko {

CurrentUserProvider& CurrentUserProvider::shared() {
    return SettableCurrentUser::shared();
}

SettableCurrentUser& SettableCurrentUser::shared() {
    static auto* provider = new SettableCurrentUser();
    return *provider;
}

}  // namespace velko
