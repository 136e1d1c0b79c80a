#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/Clock.h"

namespace velko {

// The signed-in user as the maker's web site described it at sign-in.
struct User {
    enum class AuthProvider { google, email };

    std::string id;  // scopes every per-user record
    std::string email;
    std::optional<std::string> name;
    AuthProvider provider = AuthProvider::email;
    WallTime createdAt;  // the sign-in time

    // "google" / "email"; nothing for any other text (exact, case-sensitive).
    static std::optional<AuthProvider> providerFromRaw(std::string_view raw);
    static std::string_view rawValue(AuthProvider provider);

    // The stored form: "id", "email", "name" (only when present), "provider", and "createdAt"
    // as seconds since 2001-01-01 UTC. Nothing when a text is not UTF-8 (not encodable).
    std::optional<nlohmann::json> toJson() const;
    // Nothing when a required key is missing, of the wrong type, or the provider is unknown.
    static std::optional<User> fromJson(const nlohmann::json& json);

    bool operator==(const User&) const = default;
};

}  // namespace velko
