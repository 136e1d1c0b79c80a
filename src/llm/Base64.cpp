/*
 * Encodes bytes as standard padded Base64 and decodes it back, working in 24-bit groups of three
 * bytes to four six-bit digits. Decoding fails on text whose length is not a multiple of four, on
 * any character outside the alphabet, and on '=' anywhere but the end of the last group. Empty
 * input gives empty output both ways.
 */
#include "llm/Base64.h"

#include <algorithm>
#include <cstdint>

namespace velko {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Linear search of the alphabet; -1 for any other character, '=' included.
int base64Digit(char c) {
    for (int i = 0; i < 64; ++i) {
        if (kBase64Alphabet[i] == c) return i;
    }
    return -1;
}

// Up to four characters of one group, padding excluded, as their 24 bits.
std::optional<uint32_t> base64Group(std::string_view group) {
    uint32_t bits = 0;
    for (const char c : group) {
        const int digit = base64Digit(c);
        if (digit < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(digit);
    }
    // Left-aligns a short group: two digits give 12 bits shifted up by 12, so the one byte they
    // carry sits at the top of the 24 bits.
    return bits << (6 * (4 - group.size()));
}

}  // namespace

std::string base64Encoded(std::string_view bytes) {
    std::string text;
    // Every started three bytes become four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t count = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            // Missing bytes of the last group count as zero, so their bits fill the partly used
            // digit.
            const auto byte = k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u;
            group = (group << 8) | byte;
        }
        for (size_t k = 0; k < 4; ++k) {
            // count bytes need count + 1 digits and the rest are '='. For the single byte 0x4D the
            // group is 0x4D0000, whose first two digits are 19 and 16, giving "TQ==".
            text += k <= count ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
        }
    }
    return text;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        std::string_view group = text.substr(i, 4);
        const bool last = i + 4 == text.size();
        // More '=' than two is left to fail as a digit.
        const size_t padding = !last ? 0 : group.ends_with("==") ? 2 : group.ends_with('=') ? 1 : 0;
        const auto bits = base64Group(group.substr(0, 4 - padding));
        if (!bits) return std::nullopt;
        const char decoded[3] = {static_cast<char>((*bits >> 16) & 0xff),
                                 static_cast<char>((*bits >> 8) & 0xff),
                                 static_cast<char>(*bits & 0xff)};
        // Drops the zero bytes the padding stood for: "==" keeps one byte of the three, "=" keeps
        // two.
        bytes.append(decoded, 3 - padding);
    }
    return bytes;
}

}  // namespace velko
