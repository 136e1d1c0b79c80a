#pragma once

#include <charconv>
#include <concepts>
#include <string>

namespace velko {

// Numbers as the system prints them, independent of the C locale (Qt sets it from the user's
// environment, which would turn "%.2f" into "0,86").
struct NumberText {
    // The shortest text that reads back to the same value, with ".0" on whole values: 10.0 ->
    // "10.0", 0.1 + 0.2 -> "0.30000000000000004". Exponent form beyond the range where the type
    // holds every integer (2^53, 2^24 for float) and below 1e-4: "1e+16", "1e-05". Non-finite
    // values are "nan", "inf" and "-inf".
    static std::string shortest(double value);
    static std::string shortest(float value);

    // `decimals` digits after the point, rounded as printf's "%.Nf" rounds: fixed(0.857, 2) ->
    // "0.86", fixed(10, 2) -> "10.00".
    static std::string fixed(double value, int decimals);

    // Decimal digits, zero-padded to at least `minDigits` after any sign ("%02d"-like).
    template <std::integral T>
    static std::string integer(T value, int minDigits = 1) {
        char digits[24];
        char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        std::string text(digits, end);
        const std::size_t signs = value < 0 ? 1 : 0;
        const auto wanted = static_cast<std::size_t>(minDigits < 0 ? 0 : minDigits) + signs;
        if (text.size() < wanted) {
            text.insert(signs, wanted - text.size(), '0');
        }
        return text;
    }
};

}  // namespace velko
