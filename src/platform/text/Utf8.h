#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The UTF-8 codec under the text helpers. Decoding never fails: each maximal ill-formed
// subsequence reads as one U+FFFD, so that every helper can walk any bytes from outside.
struct Utf8 {
    static constexpr char32_t replacement = U'\uFFFD';

    struct Scalar {
        char32_t value;
        std::size_t length;  // bytes taken from the input, at least 1
        bool valid;
    };

    // Decodes the scalar that starts at `offset` (< text.size()).
    static Scalar decode(std::string_view text, std::size_t offset);
    static std::vector<char32_t> decodeAll(std::string_view text);
    static void append(std::string& out, char32_t scalar);
    // Whether every byte is ASCII, as in every word the recogniser writes: each is then a scalar
    // of its own.
    static bool isAscii(std::string_view text);
};

}  // namespace velko
