/*
 * Prints numbers with std::to_chars, which ignores the locale. shortest takes to_chars' shortest
 * round-trip digits in scientific form, splits them into sign, digits and exponent, and either
 * returns the scientific text as it is or lays the digits out as a plain decimal with decimalText.
 * fixed asks to_chars for a set number of decimals.
 */
#include "platform/text/NumberText.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace velko {

namespace {

// A finite value's shortest round-trip digits in std::to_chars's "d[.ddd]e±XX" form.
struct Scientific {
    // The whole to_chars output, returned unchanged when exponent form is chosen.
    std::string text;
    bool negative = false;
    std::string digits;  // without the point
    int exponent = 0;    // of the first digit
};

template <typename Float>
Scientific scientificOf(Float value) {
    char buffer[64];
    char* end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    Scientific s;
    s.text.assign(buffer, end);
    std::string_view mantissa(s.text);
    const std::size_t e = mantissa.find('e');
    const std::string_view exponent = mantissa.substr(e + 1);
    // from_chars takes a leading '-' but not '+', so only '+' is skipped: "e+16" reads 16, "e-05"
    // reads -5.
    std::from_chars(exponent.data() + (exponent.front() == '+'), exponent.data() + exponent.size(),
                    s.exponent);
    mantissa = mantissa.substr(0, e);
    s.negative = mantissa.front() == '-';
    for (const char c : mantissa.substr(s.negative ? 1 : 0)) {
        if (c != '.') {
            s.digits += c;
        }
    }
    return s;
}

// With digits "123": exponent -3 gives "0.00123", exponent 4 gives "12300.0", and exponent 1 gives
// "12.3".
std::string decimalText(const Scientific& s) {
    std::string text = s.negative ? "-" : "";
    const int digitCount = static_cast<int>(s.digits.size());
    if (s.exponent < 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-s.exponent - 1), '0');
        return text + s.digits;
    }
    const int whole = s.exponent + 1;
    if (whole >= digitCount) {
        text += s.digits;
        text.append(static_cast<std::size_t>(whole - digitCount), '0');
        return text + ".0";
    }
    const auto point = static_cast<std::size_t>(whole);
    return text + s.digits.substr(0, point) + "." + s.digits.substr(point);
}

template <typename Float>
std::string shortestText(Float value, Float exactIntegerLimit) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    Scientific s = scientificOf(value);
    // 1e16 lies above 2^53 and prints "1e+16"; 1e-05 has exponent -5 and prints "1e-05"; 0.0001
    // has exponent -4 and prints "0.0001".
    if (std::fabs(value) > exactIntegerLimit || s.exponent < -4) {
        return std::move(s.text);
    }
    return decimalText(s);
}

}  // namespace

std::string NumberText::shortest(double value) {
    return shortestText(value, 0x1p53);
}

std::string NumberText::shortest(float value) {
    return shortestText(value, 0x1p24f);
}

std::string NumberText::fixed(double value, int decimals) {
    // Enough for the largest double with the most decimals allowed.
    char buffer[512];
    // A negative count gives no decimals; a count above 100 is capped at 100, which the buffer is
    // sized for.
    const int precision = std::clamp(decimals, 0, 100);
    char* end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision)
            .ptr;
    return std::string(buffer, end);
}

}  // namespace velko
