/*
 * Reads typed fields out of parsed JSON wire records and turns every mismatch into a
 * WireDecodingError whose message names the key. Each typed reader goes through required, which
 * goes through present, so a missing key, a null value and a wrong type each fail with their own
 * message, checked in that order. optionalString treats a missing key and a null alike as absent
 * but still rejects a wrong type. parse is the entry for raw bodies and turns the library's
 * parse_error into the same error type.
 */
#include "llm/JsonFields.h"

#include "platform/Json.h"

#include "llm/WireDecodingError.h"

namespace velko {
namespace {

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

[[noreturn]] void wrongType(std::string_view expected, std::string_view key) {
    throw WireDecodingError("Expected " + std::string(expected) + " value for key " + quoted(key));
}

// Returns the value unchanged when the caller's type test passed, so a typed reader can check and
// convert in one expression.
const nlohmann::json& checked(const nlohmann::json& value, bool matches, std::string_view expected,
                              std::string_view key) {
    if (!matches) wrongType(expected, key);
    return value;
}

// Unsigned numbers above INT64_MAX are rejected here instead of wrapping on conversion, so
// 9223372036854775808 fails while -5 and 7 pass. A float such as 3.0 fails too, because
// is_number_integer is false for it.
bool fitsInt64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>() <= INT64_MAX;
    return value.is_number_integer();
}

}  // namespace

const nlohmann::json& JsonFields::object(const nlohmann::json& value, std::string_view what) {
    if (!value.is_object()) throw WireDecodingError("Expected an object for " + std::string(what));
    return value;
}

const nlohmann::json& JsonFields::present(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end())
        throw WireDecodingError("No value associated with key " + quoted(key));
    return *found;
}

const nlohmann::json& JsonFields::required(const nlohmann::json& object, std::string_view key) {
    const auto& value = present(object, key);
    if (value.is_null()) throw WireDecodingError("Null value for required key " + quoted(key));
    return value;
}

const nlohmann::json* JsonFields::optional(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string JsonFields::string(const nlohmann::json& object, std::string_view key) {
    const auto& value = required(object, key);
    return checked(value, value.is_string(), "String", key).get<std::string>();
}

std::optional<std::string> JsonFields::optionalString(const nlohmann::json& object,
                                                      std::string_view key) {
    const auto* value = optional(object, key);
    if (!value) return std::nullopt;
    // A value that is present and not null but of another type is an error, not absent.
    if (!value->is_string()) wrongType("String", key);
    return value->get<std::string>();
}

int64_t JsonFields::integer(const nlohmann::json& object, std::string_view key) {
    const auto& value = required(object, key);
    return checked(value, fitsInt64(value), "Int64", key).get<int64_t>();
}

double JsonFields::number(const nlohmann::json& object, std::string_view key) {
    const auto& value = required(object, key);
    // Any JSON number passes, integers included, so 42 reads as 42.0.
    return checked(value, value.is_number(), "Double", key).get<double>();
}

bool JsonFields::boolean(const nlohmann::json& object, std::string_view key) {
    const auto& value = required(object, key);
    return checked(value, value.is_boolean(), "Bool", key).get<bool>();
}

const nlohmann::json& JsonFields::array(const nlohmann::json& object, std::string_view key) {
    const auto& value = required(object, key);
    return checked(value, value.is_array(), "Array", key);
}

nlohmann::json JsonFields::parse(std::string_view body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error&) {
        throw WireDecodingError("The given data was not valid JSON.");
    }
}

}  // namespace velko
