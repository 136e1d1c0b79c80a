#include "platform/text/Text.h"

#include <algorithm>

#include <utf8proc.h>

#include "platform/text/Utf8.h"

namespace velko {

namespace {

bool has(CharacterSet set, CharacterSet member) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(member)) != 0;
}

bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isPunctuation(char32_t c) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category >= UTF8PROC_CATEGORY_PC && category <= UTF8PROC_CATEGORY_PO;
}

bool isControl(char32_t c) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

bool inSet(char32_t c, CharacterSet set) {
    return (has(set, CharacterSet::whitespaces) &&
            (c == U'\t' ||
             utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS)) ||
           (has(set, CharacterSet::newlines) && isNewline(c)) ||
           (has(set, CharacterSet::punctuation) && isPunctuation(c)) ||
           (has(set, CharacterSet::controlCharacters) && isControl(c));
}

// Calls `visit(offset, scalar)` for each scalar of `text`.
template <typename Visit>
void forEachScalar(std::string_view text, Visit&& visit) {
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8::Scalar scalar = Utf8::decode(text, offset);
        visit(offset, scalar);
        offset += scalar.length;
    }
}

}  // namespace

std::string Text::trimmed(std::string_view text, CharacterSet set) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    forEachScalar(text, [&](std::size_t offset, const Utf8::Scalar& scalar) {
        if (!inSet(scalar.value, set)) {
            begin = std::min(begin, offset);
            end = offset + scalar.length;
        }
    });
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string Text::removing(std::string_view text, CharacterSet set) {
    std::string out;
    out.reserve(text.size());
    forEachScalar(text, [&](std::size_t offset, const Utf8::Scalar& scalar) {
        if (!inSet(scalar.value, set)) out.append(text.substr(offset, scalar.length));
    });
    return out;
}

bool Text::consistsOf(std::string_view text, CharacterSet set) {
    bool all = true;
    forEachScalar(text, [&](std::size_t, const Utf8::Scalar& scalar) {
        all = all && inSet(scalar.value, set);
    });
    return all;
}

std::vector<std::string> Text::split(std::string_view text, CharacterSet set) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    forEachScalar(text, [&](std::size_t offset, const Utf8::Scalar& scalar) {
        if (inSet(scalar.value, set)) {
            pieces.emplace_back(text.substr(start, offset - start));
            start = offset + scalar.length;
        }
    });
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::vector<std::string> Text::words(std::string_view text, CharacterSet set) {
    std::vector<std::string> pieces = split(text, set);
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    return pieces;
}

std::string Text::joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

bool Text::contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool Text::containsIgnoringCase(std::string_view text, std::string_view needle) {
    return contains(lowercased(text), lowercased(needle));
}

std::string Text::replacingAll(std::string_view text, std::string_view target,
                               std::string_view replacement) {
    if (target.empty()) {
        return std::string(text);
    }
    std::string out;
    std::size_t start = 0;
    for (std::size_t hit = text.find(target); hit != std::string_view::npos;
         hit = text.find(target, start)) {
        out.append(text.substr(start, hit - start)).append(replacement);
        start = hit + target.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace velko
