/*
 * Builds each kind of authentication state through its own factory: authenticated carries a user,
 * error carries a message, and the other two carry neither.
 */
#include "accounts/AuthenticationState.h"

namespace velko {

AuthenticationState::AuthenticationState(Kind kind, std::optional<User> user, std::string message)
    : kind_(kind), user_(std::move(user)), message_(std::move(message)) {}

AuthenticationState AuthenticationState::authenticated(User user) {
    return {Kind::authenticated, std::move(user), {}};
}
AuthenticationState AuthenticationState::error(std::string message) {
    return {Kind::error, std::nullopt, std::move(message)};
}
AuthenticationState AuthenticationState::unauthenticated() {
    return {Kind::unauthenticated, std::nullopt, {}};
}
AuthenticationState AuthenticationState::authenticating() {
    return {Kind::authenticating, std::nullopt, {}};
}

std::string AuthenticationState::description() const {
    switch (kind_) {
        // Only authenticated() produces this kind and it always stores a user, so the dereference
        // finds one.
        case Kind::authenticated: return "authenticated(" + user_->email + ")";
        case Kind::error: return "error(" + message_ + ")";
        case Kind::unauthenticated: return "unauthenticated";
        case Kind::authenticating: return "authenticating";
    }
    // Reached only when kind_ holds a value outside the enumerators.
    return {};
}

}  // namespace velko
