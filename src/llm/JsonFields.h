#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velko {

// Strict reading of wire records: keys match exactly, required keys must be there and hold the
// right type, unknown keys are skipped. Failures throw WireDecodingError.
struct JsonFields {
    static const nlohmann::json& object(const nlohmann::json& value, std::string_view what);
    // The key's value, null included.
    static const nlohmann::json& present(const nlohmann::json& object, std::string_view key);
    // The key's value, which must not be null.
    static const nlohmann::json& required(const nlohmann::json& object, std::string_view key);
    // Missing and null both read as absent.
    static const nlohmann::json* optional(const nlohmann::json& object, std::string_view key);

    static std::string string(const nlohmann::json& object, std::string_view key);
    static std::optional<std::string> optionalString(const nlohmann::json& object,
                                                     std::string_view key);
    static int64_t integer(const nlohmann::json& object, std::string_view key);
    static double number(const nlohmann::json& object, std::string_view key);
    static bool boolean(const nlohmann::json& object, std::string_view key);
    static const nlohmann::json& array(const nlohmann::json& object, std::string_view key);

    // Parses a whole body; text that is not JSON throws WireDecodingError.
    static nlohmann::json parse(std::string_view body);
};

}  // namespace velko
