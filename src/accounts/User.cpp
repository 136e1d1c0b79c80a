#include "accounts/User.h"

#include "platform/Json.h"

#include "platform/text/Dates.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

std::optional<std::string> stringField(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<User::AuthProvider> User::providerFromRaw(std::string_view raw) {
    if (raw == "google") return AuthProvider::google;
    if (raw == "email") return AuthProvider::email;
    return std::nullopt;
}

std::string_view User::rawValue(AuthProvider provider) {
    return provider == AuthProvider::google ? "google" : "email";
}

std::optional<nlohmann::json> User::toJson() const {
    const bool encodable =
        Text::isValidUtf8(id) && Text::isValidUtf8(email) && (!name || Text::isValidUtf8(*name));
    if (!encodable) return std::nullopt;
    nlohmann::json json{{"id", id},
                        {"email", email},
                        {"provider", rawValue(provider)},
                        {"createdAt", Dates::referenceSeconds(createdAt)}};
    if (name) json["name"] = *name;
    return json;
}

std::optional<User> User::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto id = stringField(json, "id");
    auto email = stringField(json, "email");
    auto providerText = stringField(json, "provider");
    const auto created = json.find("createdAt");
    if (!id || !email || !providerText || created == json.end() || !created->is_number()) {
        return std::nullopt;
    }
    const auto provider = providerFromRaw(*providerText);
    const auto createdAt = Dates::fromReferenceSeconds(created->get<double>());
    if (!provider || !createdAt) return std::nullopt;
    return User{std::move(*id), std::move(*email), stringField(json, "name"), *provider,
                *createdAt};
}

}  // namespace velko
