/*
 * Checks NumberText's text forms for numbers: the shortest digits that read back as the same
 * double or float, fixed decimals compared against snprintf, and zero-padded integers. Each test
 * compares exact strings, so a change in format, such as exponent width or the trailing .0, shows
 * up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/text/NumberText.h"

namespace velko {
namespace {

TEST(NumberText, ShortestDoubleText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {10.0, "10.0"},
        {0.86, "0.86"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.5, "-0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123.456, "123.456"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-1.5e-7, "-1.5e-07"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},  // 2^53, the last integer held exactly
        {9007199254740994.0, "9.007199254740994e+15"},
        {1e16, "1e+16"},
        {1.25e100, "1.25e+100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // Whole numbers keep a trailing .0. An exponent with a sign and at least two digits appears
    // below 1e-04 and from 1e16 upward, and also for 9007199254740994, while 2^53 itself stays
    // plain.
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(NumberText::shortest(value), expected);
    }
}

TEST(NumberText, ShortestFloatTextUsesFloatDigits) {
    const std::vector<std::pair<float, std::string>> cases = {
        {0.8f, "0.8"},                                   // not 0.800000011920929
        {0.725f, "0.725"}, {16777216.0f, "16777216.0"},  // 2^24
        {1e8f, "1e+08"},   {-2.5f, "-2.5"},
    };
    // 0.8f widened to a double would print 0.800000011920929, so the float overload picks the
    // shortest digits that read back as the same float.
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(NumberText::shortest(value), expected);
    }
}

TEST(NumberText, FixedRoundsLikePrintfInTheCLocale) {
    EXPECT_EQ(NumberText::fixed(0.857, 2), "0.86");
    EXPECT_EQ(NumberText::fixed(10, 2), "10.00");
    // 72.5 is exact in binary, so the tie goes to the even 72. A negative value that rounds to
    // zero keeps its minus sign.
    EXPECT_EQ(NumberText::fixed(72.5, 0), "72");  // ties of exact binary values go to even
    EXPECT_EQ(NumberText::fixed(-0.004, 2), "-0.00");
    for (const double value : {0.125, 0.375, 2.5, 1.005, 0.005, 1e21, -3.14159, 65.9, 0.0}) {
        for (const int decimals : {0, 1, 2, 4, 6}) {
            char expected[512];
            // Each case must match snprintf at the same precision; the 512-byte buffer holds even
            // 1e21 with six decimals.
            std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
            EXPECT_EQ(NumberText::fixed(value, decimals), expected) << value << " " << decimals;
        }
    }
}

TEST(NumberText, IntegerWithZeroPadding) {
    EXPECT_EQ(NumberText::integer(5, 2), "05");
    // The width is only a minimum: a longer number is never cut, and the sign comes before the
    // zeros.
    EXPECT_EQ(NumberText::integer(125, 2), "125");
    EXPECT_EQ(NumberText::integer(-5, 3), "-005");
    EXPECT_EQ(NumberText::integer(0), "0");
    EXPECT_EQ(NumberText::integer(std::numeric_limits<std::int64_t>::min()),
              "-9223372036854775808");
    EXPECT_EQ(NumberText::integer(std::numeric_limits<std::uint64_t>::max()),
              "18446744073709551615");
}

}  // namespace
}  // namespace velko
