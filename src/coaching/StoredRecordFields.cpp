/*
 * Implements the strict field readers for stored coaching records, each throwing WireDecodingError
 * with the key named. Whole numbers go to JsonFields when the JSON holds an integer and are
 * checked here when it holds a float. Enumerations accept only a string that maps to a raw value.
 * The template is instantiated explicitly for the three record enumerations, so no other type is
 * defined.
 */
#include "coaching/StoredRecordFields.h"

#include <cmath>

#include "platform/Json.h"

#include "llm/JsonFields.h"
#include "platform/text/Dates.h"

namespace velko::coaching {
namespace {

[[noreturn]] void notAWholeNumber(std::string_view key) {
    throw WireDecodingError("Expected a whole number for key \"" + std::string(key) + "\"");
}

}  // namespace

std::string StoredRecordFields::userKey(std::string_view recordKey, std::string_view userId) {
    return std::string(recordKey) + "_" + std::string(userId);
}

std::int64_t StoredRecordFields::wholeNumber(const nlohmann::json& object, std::string_view key) {
    const auto& value = JsonFields::required(object, key);
    // A whole number written as such; what is new here is accepting one written as "3.0".
    if (!value.is_number_float()) return JsonFields::integer(object, key);
    const double number = value.get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    // Rejects NaN, infinities, any fraction such as 3.5, and values outside the 64-bit range;
    // -2^63 itself passes because it is exactly the smallest int64.
    if (!std::isfinite(number) || std::trunc(number) != number || number >= limit ||
        number < -limit)
        notAWholeNumber(key);
    // The checks above keep the value in range, so this cast is defined.
    return static_cast<std::int64_t>(number);
}

WallTime StoredRecordFields::date(const nlohmann::json& object, std::string_view key) {
    // Any JSON number is read as seconds; a value Dates cannot turn into a time throws instead of
    // being clamped.
    const auto time = Dates::fromReferenceSeconds(JsonFields::number(object, key));
    if (!time) throw WireDecodingError("Date out of range for key \"" + std::string(key) + "\"");
    return *time;
}

template <class Enum>
Enum StoredRecordFields::enumeration(const nlohmann::json& value, std::string_view key) {
    // A non-string such as a number and a string that names no case both reach the same error.
    if (value.is_string()) {
        if (const auto parsed = fromRawValue<Enum>(value.get_ref<const std::string&>()))
            return *parsed;
    }
    throw WireDecodingError("Cannot initialize the enumeration of key \"" + std::string(key) +
                            "\" from its value");
}

template PersonalizedSuggestionType StoredRecordFields::enumeration(const nlohmann::json&,
                                                                    std::string_view);
template CoachingTone StoredRecordFields::enumeration(const nlohmann::json&, std::string_view);
template CoachingComplexity StoredRecordFields::enumeration(const nlohmann::json&,
                                                            std::string_view);

}  // namespace velko::coaching
