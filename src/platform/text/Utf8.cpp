#include "platform/text/Utf8.h"

#include <algorithm>

#include <cstdint>

namespace velko {

namespace {

std::uint8_t byteAt(std::string_view text, std::size_t offset) {
    return static_cast<std::uint8_t>(text[offset]);
}

// The well-formed sequences of the Unicode standard: the lead byte fixes the length and the
// range of the second byte, which is what excludes overlong forms, surrogates and values past
// U+10FFFF.
struct Lead {
    int continuations;
    char32_t bits;
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

bool classify(std::uint8_t b, Lead& lead) {
    if (b >= 0xC2 && b <= 0xDF) {
        lead = {1, b & 0x1Fu, 0x80, 0xBF};
    } else if (b >= 0xE0 && b <= 0xEF) {
        lead = {2, b & 0x0Fu, std::uint8_t(b == 0xE0 ? 0xA0 : 0x80),
                std::uint8_t(b == 0xED ? 0x9F : 0xBF)};
    } else if (b >= 0xF0 && b <= 0xF4) {
        lead = {3, b & 0x07u, std::uint8_t(b == 0xF0 ? 0x90 : 0x80),
                std::uint8_t(b == 0xF4 ? 0x8F : 0xBF)};
    } else {
        return false;
    }
    return true;
}

}  // namespace

Utf8::Scalar Utf8::decode(std::string_view text, std::size_t offset) {
    const std::uint8_t first = byteAt(text, offset);
    if (first < 0x80) {
        return {first, 1, true};
    }
    Lead lead{};
    if (!classify(first, lead)) {
        return {replacement, 1, false};
    }
    char32_t value = lead.bits;
    std::uint8_t low = lead.secondLow;
    std::uint8_t high = lead.secondHigh;
    std::size_t length = 1;
    for (int i = 0; i < lead.continuations; ++i, ++length) {
        if (offset + length >= text.size()) {
            return {replacement, length, false};
        }
        const std::uint8_t b = byteAt(text, offset + length);
        if (b < low || b > high) {
            return {replacement, length, false};
        }
        value = (value << 6) | (b & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {value, length, true};
}

std::vector<char32_t> Utf8::decodeAll(std::string_view text) {
    std::vector<char32_t> scalars;
    scalars.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const Scalar s = decode(text, offset);
        scalars.push_back(s.value);
        offset += s.length;
    }
    return scalars;
}

void Utf8::append(std::string& out, char32_t scalar) {
    const auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (scalar < 0x80) {
        put(scalar);
    } else if (scalar < 0x800) {
        put(0xC0 | (scalar >> 6));
        put(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        put(0xE0 | (scalar >> 12));
        put(0x80 | ((scalar >> 6) & 0x3F));
        put(0x80 | (scalar & 0x3F));
    } else {
        put(0xF0 | (scalar >> 18));
        put(0x80 | ((scalar >> 12) & 0x3F));
        put(0x80 | ((scalar >> 6) & 0x3F));
        put(0x80 | (scalar & 0x3F));
    }
}

bool Utf8::isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace velko
