#pragma once

#include <optional>
#include <string>

#include "accounts/User.h"

namespace velko {

// Whether someone is signed in, and who; or why the last sign-in or session failed.
class AuthenticationState {
public:
    enum class Kind {
        authenticated,
        error,  // the message is shown to the user
        unauthenticated,
        authenticating,  // for views; nothing sets it
    };

    static AuthenticationState authenticated(User user);
    static AuthenticationState error(std::string message);
    static AuthenticationState unauthenticated();
    static AuthenticationState authenticating();

    Kind kind() const { return kind_; }
    bool isAuthenticated() const { return kind_ == Kind::authenticated; }
    // The user of an authenticated state.
    const std::optional<User>& user() const { return user_; }
    // The message of an error state; empty otherwise.
    const std::string& errorMessage() const { return message_; }

    // For log lines: "authenticated(a@b.example)", "error(...)", "unauthenticated".
    std::string description() const;

private:
    AuthenticationState(Kind kind, std::optional<User> user, std::string message);

    Kind kind_ = Kind::unauthenticated;
    std::optional<User> user_;
    std::string message_;
};

}  // namespace velko
