/*
 * Checks Dates, which turns instants into ISO 8601 text, into seconds counted from 2001-01-01, and
 * into local calendar days. The ISO tests pin the exact output format and the narrow input that
 * parseIso8601 accepts; any other input gives nullopt. The LocalDays fixture sets the process time
 * zone through TZ with POSIX rules, so each local-day result can be worked out by hand from the
 * offset and the summer-time rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "platform/text/Dates.h"

namespace velko {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-12-14T05:49:16Z
const WallTime sample = sys_days{2026y / 12 / 14} + 5h + 49min + 16s;

TEST(DatesIso, FormatsUtcWithWholeSeconds) {
    EXPECT_EQ(Dates::iso8601(sample), "2026-12-14T05:49:16Z");
    // Fractions of a second are dropped, so 999 ms past 05:49:16 still prints :16.
    EXPECT_EQ(Dates::iso8601(sample + 999ms), "2026-12-14T05:49:16Z");
    // Before 1970 the fraction still rounds down, not toward zero.
    EXPECT_EQ(Dates::iso8601(sys_days{1970y / 1 / 1} - 500ms), "1969-12-31T23:59:59Z");
    // description puts a space between date and time and writes a numeric +0000 offset instead of
    // Z.
    EXPECT_EQ(Dates::description(sys_days{2026y / 12 / 13} + 9h + 21min + 26s),
              "2026-12-13 09:21:26 +0000");
}

TEST(DatesIso, ParsesZonesAndFractions) {
    const std::vector<std::pair<std::string, WallTime>> cases = {
        {"2026-12-14T05:49:16Z", sample},
        {"2026-12-14T05:49:16.250Z", sample + 250ms},
        {"2026-12-14T05:49:16.123456789999Z", sample + 123456789ns},
        {"2026-12-14T05:49:16+00:00", sample},
        {"2026-12-14T07:49:16+02:00", sample},
        {"2026-12-14T00:19:16-05:30", sample},
        {"2026-12-15T00:49:16+19:00", sample},  // the day before in UTC
        {"2024-02-29T00:00:00Z", sys_days{2024y / 2 / 29}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Dates::parseIso8601(text), std::optional<WallTime>(expected)) << text;
    }
}

TEST(DatesIso, RejectsAnythingElse) {
    // Only full date-time text is accepted: an uppercase T, two-digit fields, a Z or ±hh:mm zone
    // and nothing around it. Calendar and clock fields are range-checked, so 29 February 2025,
    // hour 24 and second 60 all fail.
    const std::vector<std::string> rejected = {
        "",
        "garbage",
        "2026-12-14",
        "2026-12-14T05:49:16",   // no zone
        "2026-12-14 05:49:16Z",  // space instead of T
        "2026-12-14t05:49:16z",
        "2026-1-14T05:49:16Z",
        "2026-12-14T05:49:16+0000",  // offset without a colon
        "2026-12-14T05:49:16+24:00",
        "2026-12-14T05:49:16.Z",
        "2026-12-14T05:49:16Zjunk",
        " 2026-12-14T05:49:16Z",
        "2025-02-29T00:00:00Z",
        "2026-13-01T00:00:00Z",
        "2026-12-14T24:00:00Z",
        "2026-12-14T05:60:00Z",
        "2026-12-14T05:49:60Z",
        "9999-12-31T23:59:59Z",  // beyond what a WallTime holds
    };
    for (const std::string& text : rejected) {
        EXPECT_EQ(Dates::parseIso8601(text), std::nullopt) << text;
    }
}

TEST(DatesIso, RoundTrips) {
    // The cases run from 1901-12-13T20:45:52Z, 2^31 seconds before 1970, to the end of 2099, plus
    // a leap day. All are whole seconds, because iso8601 drops fractions and the round trip would
    // not be exact otherwise.
    for (const WallTime time : {sample, WallTime{}, WallTime{sys_days{2000y / 2 / 29}},
                                WallTime{sys_days{1901y / 12 / 13} + 20h + 45min + 52s},
                                WallTime{sys_days{2099y / 12 / 31} + 23h + 59min + 59s}}) {
        const std::string text = Dates::iso8601(time);
        EXPECT_EQ(Dates::parseIso8601(text), std::optional<WallTime>(time)) << text;
    }
}

TEST(DatesReference, SecondsSince2001) {
    const WallTime reference = sys_days{2001y / 1 / 1};
    EXPECT_EQ(Dates::referenceSeconds(reference), 0.0);
    // From 2001-01-01 to the sample there are 9478 days, which is 818899200 s; adding 5h49m16s, or
    // 20956 s, gives 818920156.
    EXPECT_EQ(Dates::referenceSeconds(sample), 818920156.0);
    EXPECT_EQ(Dates::referenceSeconds(reference - 1500ms), -1.5);

    EXPECT_EQ(Dates::fromReferenceSeconds(818920156.0), std::optional<WallTime>(sample));
    EXPECT_EQ(Dates::fromReferenceSeconds(-1.5), std::optional<WallTime>(reference - 1500ms));
    const auto fractional = Dates::fromReferenceSeconds(Dates::referenceSeconds(sample + 123ms));
    ASSERT_TRUE(fractional.has_value());
    // Passing through a double near 8e8 seconds loses well under a microsecond, so this check
    // allows that much instead of exact equality.
    EXPECT_LT(abs(*fractional - (sample + 123ms)), 1us);

    // NaN, infinity and magnitudes far outside any time range all give nullopt.
    for (const double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        EXPECT_EQ(Dates::fromReferenceSeconds(bad), std::nullopt) << bad;
    }
}

// Runs a test in a time zone given as a POSIX TZ rule, which needs no zone database, and puts
// the process's zone back afterwards.
class LocalDays : public ::testing::Test {
protected:
    // Sets TZ back to its value when the fixture was built, or removes it, then calls tzset so the
    // C library reads the zone again. Without this, one test's zone would carry into later tests.
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // Call this before any local-time call in a test, because only tzset makes the new rule take
    // effect.
    void useZone(const char* rule) {
        setenv("TZ", rule, 1);
        tzset();
    }

private:
    // This is read when the fixture is constructed, before the test body calls useZone, so it
    // holds the outer zone.
    std::optional<std::string> saved_ =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(LocalDays, DayBoundariesFollowTheZoneBehindUtc) {
    useZone("HST10");  // UTC-10: the sample is still the evening of 13 December
    // The sample is 19:49 local on the 13th, and that day's midnight is 10:00Z.
    EXPECT_EQ(Dates::startOfLocalDay(sample), WallTime{sys_days{2026y / 12 / 13} + 10h});
    EXPECT_EQ(Dates::localDateKey(sample), "2026-12-13");
    EXPECT_EQ(Dates::localHour(sample), 19);
    EXPECT_TRUE(Dates::isSameLocalDay(sample, sys_days{2026y / 12 / 13} + 10h));
    EXPECT_FALSE(Dates::isSameLocalDay(sample, sys_days{2026y / 12 / 14} + 10h));
    // 09:59:59Z on the 14th is 23:59:59 local on the 13th, one second before the next local day
    // starts at 10:00Z.
    EXPECT_TRUE(Dates::isSameLocalDay(sample, sys_days{2026y / 12 / 14} + 9h + 59min + 59s));
}

TEST_F(LocalDays, DayBoundariesFollowTheZoneAheadOfUtc) {
    useZone("JST-9");  // UTC+9: 20:00Z is already the next day
    const WallTime evening = sys_days{2026y / 12 / 14} + 20h;
    // Local midnight of the 15th is 9 hours earlier in UTC, at 15:00Z on the 14th.
    EXPECT_EQ(Dates::startOfLocalDay(evening), WallTime{sys_days{2026y / 12 / 14} + 15h});
    EXPECT_EQ(Dates::localDateKey(evening), "2026-12-15");
    EXPECT_EQ(Dates::localHour(evening), 5);
}

TEST_F(LocalDays, MidnightInStandardTimeOnTheDaySummerTimeStarts) {
    useZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 29 March 2026, 14:00 summer time; its midnight was still winter time (UTC+1).
    const WallTime afternoon = sys_days{2026y / 3 / 29} + 12h;
    // 29 March 2026 is the last Sunday in March. The switch at 02:00 comes after midnight, which
    // is still UTC+1 and so falls at 23:00Z on the 28th.
    EXPECT_EQ(Dates::startOfLocalDay(afternoon), WallTime{sys_days{2026y / 3 / 28} + 23h});
    EXPECT_EQ(Dates::localHour(afternoon), 14);
}

TEST_F(LocalDays, DayWhoseMidnightIsSkippedStartsAtOneOClock) {
    useZone("BRT3BRST,M11.1.0/0,M2.3.0/0");  // clocks jump from 00:00 to 01:00
    const WallTime afternoon = sys_days{2026y / 11 / 1} + 15h;
    // 1 November 2026 is the first Sunday in November. The first local time that day is 01:00 at
    // UTC-2, which is 03:00Z.
    EXPECT_EQ(Dates::startOfLocalDay(afternoon), WallTime{sys_days{2026y / 11 / 1} + 3h});
    EXPECT_EQ(Dates::localDateKey(afternoon), "2026-11-01");
}

}  // namespace
}  // namespace velko
