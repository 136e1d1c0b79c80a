#pragma once

#include <optional>
#include <string>

#include "platform/Guarded.h"

namespace velko {

// The fields of the signed-in user that scope stored and read conversation data, and the name
// the user goes by (empty when the account has none).
struct SignedInUser {
    std::string id;
    std::string email;
    std::string name{};
};

// Who is signed in right now, readable from any thread. Only an authenticated state counts:
// signing in, a failed sign-in and signed out all mean nobody.
class CurrentUserProvider {
public:
    virtual ~CurrentUserProvider() = default;
    virtual std::optional<SignedInUser> currentUser() const = 0;
};

// A provider that whoever owns the sign-in state writes to: the accounts subsystem in the app,
// the test itself in tests. Starts with nobody signed in.
class SettableCurrentUser final : public CurrentUserProvider {
public:
    std::optional<SignedInUser> currentUser() const override { return user_.get(); }
    void set(std::optional<SignedInUser> user) { user_.set(std::move(user)); }

private:
    Guarded<std::optional<SignedInUser>> user_;
};

}  // namespace velko
