#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace velko {

// Calendar time as text and numbers. UTC forms are exact; the local-day helpers follow the
// process's time zone (TZ, through localtime_r and mktime).
struct Dates {
    // ISO 8601 in UTC with whole seconds (truncated): "2026-12-14T05:49:16Z".
    static std::string iso8601(WallTime time);
    // Reads "yyyy-MM-ddTHH:mm:ss", optional fractional seconds, then "Z" or an offset "±HH:MM";
    // nothing for any other text or an impossible date.
    static std::optional<WallTime> parseIso8601(std::string_view text);
    // The default textual form of a date in log lines: "2026-12-13 09:21:26 +0000".
    static std::string description(WallTime time);

    // Seconds since 2001-01-01T00:00:00Z, the epoch of our stored records.
    static double referenceSeconds(WallTime time);
    // Nothing for a non-finite value or one outside the range a WallTime holds.
    static std::optional<WallTime> fromReferenceSeconds(double interval);

    // The first instant of the local calendar day of `time` (midnight, or the first instant
    // after it on a day whose midnight a clock change skips).
    static WallTime startOfLocalDay(WallTime time);
    static bool isSameLocalDay(WallTime a, WallTime b);
    static int localHour(WallTime time);
    // "HH:mm" of the local time, 24-hour: "09:05".
    static std::string localHourMinute(WallTime time);
    // "yyyy-MM-dd" of the local calendar day.
    static std::string localDateKey(WallTime time);
};

}  // namespace velko
