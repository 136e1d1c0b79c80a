/*
 * Formats a WallTime as UTC text through the chrono civil calendar, reads ISO 8601 text back with
 * IsoReader, and converts to and from a double count of seconds since a fixed reference instant.
 * The earliest and latest bounds are shared by parseIso8601 and fromReferenceSeconds, so neither
 * builds a time outside what a WallTime holds. The local-day helpers all go through localFields,
 * so they follow the process time zone rather than UTC.
 */
#include "platform/text/Dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/text/NumberText.h"

namespace velko {

namespace {

using std::chrono::days;
using std::chrono::floor;
using Seconds = std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// The instant referenceSeconds counts from and fromReferenceSeconds counts back from.
constexpr sys_seconds referenceDate{Seconds{978307200}};

// The whole seconds a WallTime can hold, one short at each end to leave room for a fraction.
constexpr sys_seconds earliest = floor<Seconds>(WallTime::min()) + Seconds{1};
constexpr sys_seconds latest = floor<Seconds>(WallTime::max()) - Seconds{1};

// The year is padded to at least four digits, the month and day to two: (2026, 3, 7) gives
// "2026-03-07". NumberText uses to_chars, so the locale cannot change the digits.
std::string dateText(int year, unsigned month, unsigned day) {
    return NumberText::integer(year, 4) + "-" + NumberText::integer(month, 2) + "-" +
           NumberText::integer(day, 2);
}

// Any fraction is dropped first. floor, unlike truncation, keeps instants before 1970 on the right
// day: half a second before 1970 floors to 1969-12-31 23:59:59.
std::string utcText(WallTime time, char separator, std::string_view zone) {
    const sys_seconds whole = floor<Seconds>(time);
    const sys_days day = floor<days>(whole);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss<Seconds> clock{whole - day};
    return dateText(int(date.year()), unsigned(date.month()), unsigned(date.day())) + separator +
           NumberText::integer(clock.hours().count(), 2) + ":" +
           NumberText::integer(clock.minutes().count(), 2) + ":" +
           NumberText::integer(clock.seconds().count(), 2) + std::string(zone);
}

// A strict left-to-right reader of the fields of an ISO 8601 date-time.
class IsoReader {
public:
    // Holds only a view, so the text must outlive the reader; each successful read removes what it
    // consumed from the front.
    explicit IsoReader(std::string_view text) : text_(text) {}

    bool atEnd() const { return text_.empty(); }

    // Consumes `c` only when it comes next; on failure nothing moves.
    bool literal(char c) {
        if (text_.empty() || text_.front() != c) {
            return false;
        }
        text_.remove_prefix(1);
        return true;
    }

    // Exactly `width` ASCII digits.
    bool number(std::size_t width, int& value) {
        // Consumes nothing unless all `width` characters are digits; on failure `value` may hold a
        // partial number, which every caller here discards.
        if (text_.size() < width) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            if (!isDigit(text_[i])) {
                return false;
            }
            value = value * 10 + (text_[i] - '0');
        }
        text_.remove_prefix(width);
        return true;
    }

    // Optional ".digits"; nanoseconds beyond the ninth digit are dropped.
    std::optional<std::chrono::nanoseconds> fraction() {
        // No point means no fraction, which is zero, not a failure.
        if (!literal('.')) {
            return std::chrono::nanoseconds{0};
        }
        std::int64_t nanos = 0;
        std::size_t count = 0;
        // Every digit is consumed but only the first nine count: ".1234567891" gives 123456789 ns.
        for (; count < text_.size() && isDigit(text_[count]); ++count) {
            nanos = count < 9 ? nanos * 10 + (text_[count] - '0') : nanos;
        }
        if (count == 0) {
            return std::nullopt;
        }
        // Scales short fractions up to nanoseconds: ".5" reads 5, then gains eight zeros, giving
        // 500000000 ns.
        for (std::size_t i = count; i < 9; ++i) {
            nanos *= 10;
        }
        text_.remove_prefix(count);
        return std::chrono::nanoseconds{nanos};
    }

    // "Z" or "±HH:MM", as the offset of local time from UTC.
    std::optional<Seconds> zoneOffset() {
        if (literal('Z')) {
            return Seconds{0};
        }
        // A sign is required after anything but 'Z', so "05:30" and an empty zone both fail.
        const int sign = literal('+') ? 1 : literal('-') ? -1 : 0;
        int hours = 0;
        int minutes = 0;
        if (sign == 0 || !number(2, hours) || !literal(':') || !number(2, minutes) || hours > 23 ||
            minutes > 59) {
            return std::nullopt;
        }
        // "+05:30" gives 19800 s; the caller subtracts it, so "12:00:00+02:00" becomes 10:00 UTC.
        return Seconds{sign * (hours * 3600 + minutes * 60)};
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
};

// localtime_r fills a tm owned by the caller, so concurrent calls do not share the static buffer
// that localtime uses.
std::tm localFields(WallTime time) {
    const std::time_t whole = floor<Seconds>(time).time_since_epoch().count();
    std::tm fields{};
    localtime_r(&whole, &fields);
    return fields;
}

}  // namespace

std::string Dates::iso8601(WallTime time) {
    return utcText(time, 'T', "Z");
}

std::string Dates::description(WallTime time) {
    return utcText(time, ' ', " +0000");
}

// The fixed fields must all read before the fraction and the zone; a text that ends early fails at
// the first missing field.
std::optional<WallTime> Dates::parseIso8601(std::string_view text) {
    IsoReader reader(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!(reader.number(4, y) && reader.literal('-') && reader.number(2, mo) &&
          reader.literal('-') && reader.number(2, d) && reader.literal('T') &&
          reader.number(2, h) && reader.literal(':') && reader.number(2, mi) &&
          reader.literal(':') && reader.number(2, s))) {
        return std::nullopt;
    }
    const auto fraction = reader.fraction();
    const auto offset = reader.zoneOffset();
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month(unsigned(mo)),
                                           std::chrono::day(unsigned(d))};
    // date.ok() rejects "2025-02-30"; the hour, minute and second checks reject "24:00:00" and a
    // leap second of 60.
    if (!fraction || !offset || !reader.atEnd() || !date.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    const sys_seconds utc =
        sys_days{date} + std::chrono::hours{h} + std::chrono::minutes{mi} + Seconds{s} - *offset;
    // Checked in whole seconds, before the cast below, so the cast cannot overflow and a fraction
    // under a second still fits.
    if (utc < earliest || utc > latest) {
        return std::nullopt;
    }
    return std::chrono::time_point_cast<WallTime::duration>(utc) +
           std::chrono::duration_cast<WallTime::duration>(*fraction);
}

// Negative for instants before the reference; a double keeps less sub-second precision the further
// the instant is from it.
double Dates::referenceSeconds(WallTime time) {
    return std::chrono::duration<double>(time - referenceDate).count();
}

std::optional<WallTime> Dates::fromReferenceSeconds(double interval) {
    if (!std::isfinite(interval)) {
        return std::nullopt;
    }
    // Whole seconds and the fraction apart, so that the fraction keeps its nanoseconds.
    const double whole = std::floor(interval);
    // The bounds are compared in double, before any integer conversion, so a finite value such as
    // 1e300 is refused rather than overflowing std::int64_t.
    const double sinceUnixEpoch = whole + double(referenceDate.time_since_epoch().count());
    if (sinceUnixEpoch < double(earliest.time_since_epoch().count()) ||
        sinceUnixEpoch > double(latest.time_since_epoch().count())) {
        return std::nullopt;
    }
    const sys_seconds start = referenceDate + Seconds{std::int64_t(whole)};
    // The fraction is always in [0, 1): -1.25 splits into -2 whole seconds plus 0.75.
    return std::chrono::time_point_cast<WallTime::duration>(start) +
           std::chrono::round<WallTime::duration>(std::chrono::duration<double>(interval - whole));
}

WallTime Dates::startOfLocalDay(WallTime time) {
    std::tm midnight = localFields(time);
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    midnight.tm_isdst = -1;  // let mktime decide whether daylight saving time applies
    return std::chrono::system_clock::from_time_t(std::mktime(&midnight));
}

// Compares the local year and day of the year: two instants one second apart on either side of
// local midnight differ.
bool Dates::isSameLocalDay(WallTime a, WallTime b) {
    const std::tm first = localFields(a);
    const std::tm second = localFields(b);
    return first.tm_year == second.tm_year && first.tm_yday == second.tm_yday;
}

int Dates::localHour(WallTime time) {
    return localFields(time).tm_hour;
}

std::string Dates::localDateKey(WallTime time) {
    const std::tm fields = localFields(time);
    // tm_year counts from 1900 and tm_mon from 0, so both are adjusted.
    return dateText(fields.tm_year + 1900, unsigned(fields.tm_mon + 1), unsigned(fields.tm_mday));
}

std::string Dates::localHourMinute(WallTime time) {
    const std::tm fields = localFields(time);
    char text[8];
    // "HH:MM" and its terminator take six of the eight bytes.
    std::snprintf(text, sizeof text, "%02d:%02d", fields.tm_hour, fields.tm_min);
    return text;
}

}  // namespace velko
