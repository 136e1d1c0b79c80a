#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "coaching/CoachingEnums.h"
#include "llm/WireDecodingError.h"
#include "platform/Clock.h"

namespace velko::coaching {

// Strict reading of the two stored coaching records, beyond what JsonFields reads: whole numbers
// in either notation, dates as seconds since 2001, and enumeration raw values. Failures throw
// WireDecodingError, so one bad key fails the whole record.
struct StoredRecordFields {
    // The settings key of one user's record: the record's key, "_" and the user id. A record kept
    // under the bare key (before records were kept per user) is nobody's in particular and is
    // never read.
    static std::string userKey(std::string_view recordKey, std::string_view userId);
    // A JSON integer, or a number with no fraction ("3.0"), that fits a signed 64-bit integer.
    static std::int64_t wholeNumber(const nlohmann::json& object, std::string_view key);
    static WallTime date(const nlohmann::json& object, std::string_view key);

    // Defined for the enumerations the stored records hold: PersonalizedSuggestionType,
    // CoachingTone and CoachingComplexity.
    template <class Enum>
    static Enum enumeration(const nlohmann::json& value, std::string_view key);
};

}  // namespace velko::coaching
