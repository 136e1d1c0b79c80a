#include <cstdlib>
#include <memory>
#include <new>

#include <utf8proc.h>

#include "platform/text/Graphemes.h"
#include "platform/text/Text.h"
#include "platform/text/Utf8.h"

namespace velko {

std::string Text::nfc(std::string_view text) {
    const std::string valid = repairedUtf8(text);
    utf8proc_uint8_t* raw = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                     static_cast<utf8proc_ssize_t>(valid.size()), &raw,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(raw, &std::free);
    // Valid input leaves only allocation failures.
    if (length < 0) {
        throw std::bad_alloc();
    }
    return std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length));
}

bool Text::canonicallyEqual(std::string_view a, std::string_view b) {
    return a == b || nfc(a) == nfc(b);
}

std::size_t Text::characterCount(std::string_view text) {
    // In ASCII every byte is a character of its own but the line feed of a CR LF pair: counted
    // without decoding, nor listing where each character ends (the analysis counts every word).
    if (Utf8::isAscii(text)) {
        std::size_t pairs = 0;
        for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
             at = text.find("\r\n", at + 2)) {
            ++pairs;
        }
        return text.size() - pairs;
    }
    return Graphemes::ends(text).size();
}

std::vector<std::string> Text::characters(std::string_view text) {
    std::vector<std::string> characters;
    std::size_t start = 0;
    for (const std::size_t end : Graphemes::ends(text)) {
        characters.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return characters;
}

std::string Text::prefix(std::string_view text, std::size_t count) {
    const std::vector<std::size_t> ends = Graphemes::ends(text, count);
    return std::string(text.substr(0, ends.empty() ? 0 : ends.back()));
}

std::string Text::suffix(std::string_view text, std::size_t count) {
    const std::vector<std::size_t> ends = Graphemes::ends(text);
    if (count >= ends.size()) {
        return std::string(text);
    }
    return std::string(text.substr(ends[ends.size() - count - 1]));
}

bool Text::isValidUtf8(std::string_view bytes) {
    for (std::size_t offset = 0; offset < bytes.size();) {
        const Utf8::Scalar scalar = Utf8::decode(bytes, offset);
        if (!scalar.valid) {
            return false;
        }
        offset += scalar.length;
    }
    return true;
}

std::string Text::repairedUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t offset = 0; offset < bytes.size();) {
        const Utf8::Scalar scalar = Utf8::decode(bytes, offset);
        if (scalar.valid) {
            out.append(bytes.substr(offset, scalar.length));
        } else {
            Utf8::append(out, Utf8::replacement);
        }
        offset += scalar.length;
    }
    return out;
}

}  // namespace velko
