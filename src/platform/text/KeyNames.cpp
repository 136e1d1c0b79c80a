/*
 * Names key combinations written with modifier glyphs. parts marks which modifier glyphs occur and
 * gathers every other scalar into the key; named joins the parts with "+". inText scans free text,
 * uses combinationEnd to find each run of glyphs and the key after it, names that run and copies
 * every other character as it stands.
 */
#include "platform/text/KeyNames.h"

#include <array>
#include <optional>

#include "platform/text/Text.h"
#include "platform/text/Utf8.h"

namespace velko {

namespace {

// One modifier glyph and the name the desktop gives it.
struct Modifier {
    char32_t glyph;
    const char* name;
};

// In the order the desktop writes them.
constexpr std::array<Modifier, 4> kModifiers{{
    {U'⌃', "Ctrl"},
    {U'⌥', "Alt"},
    {U'⌘', "Super"},
    {U'⇧', "Shift"},
}};

// The index into kModifiers, which also fixes the order the names are written in.
std::optional<std::size_t> modifierIndex(char32_t scalar) {
    for (std::size_t i = 0; i < kModifiers.size(); ++i) {
        if (kModifiers[i].glyph == scalar) return i;
    }
    return std::nullopt;
}

// Only ↩ and ⌫ are renamed; any other key keeps its written bytes.
std::string_view keyName(std::string_view written, char32_t scalar) {
    if (scalar == U'↩') return "Enter";
    if (scalar == U'⌫') return "Backspace";
    return written;
}

// Where the combination that starts at `at` ends: past its modifier glyphs and the key after
// them, unless a space or the end comes first; `at` itself when no modifier glyph starts there.
std::size_t combinationEnd(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size()) {
        const auto scalar = Utf8::decode(text, end);
        if (!modifierIndex(scalar.value)) break;
        end += scalar.length;
    }
    // A result equal to `at` tells the caller to copy one character; glyphs that run to the end of
    // the text make a combination with no key.
    if (end == at || end == text.size()) return end;
    const auto key = text.substr(end, Utf8::decode(text, end).length);
    // A whitespace key stays outside, so "⌘ " names only Super and the space is copied; in "Press
    // ⌘R" the R is taken.
    return Text::consistsOf(key, CharacterSet::whitespacesAndNewlines) ? end : end + key.size();
}

}  // namespace

std::vector<std::string> KeyNames::parts(std::string_view keys) {
    // Indexed like kModifiers, so the output follows that order whatever order the glyphs come in,
    // and a repeated glyph is named once: "⇧⌘⇧K" gives Super, Shift, K.
    std::array<bool, kModifiers.size()> held{};
    std::string key;
    for (std::size_t at = 0; at < keys.size();) {
        const auto scalar = Utf8::decode(keys, at);
        if (const auto index = modifierIndex(scalar.value)) {
            held[*index] = true;
        } else {
            // Non-modifier scalars are concatenated, so "⌘AB" gives the single key "AB".
            key += keyName(keys.substr(at, scalar.length), scalar.value);
        }
        at += scalar.length;
    }
    std::vector<std::string> named;
    for (std::size_t i = 0; i < kModifiers.size(); ++i) {
        if (held[i]) named.emplace_back(kModifiers[i].name);
    }
    if (!key.empty()) named.push_back(std::move(key));
    return named;
}

std::string KeyNames::named(std::string_view keys) {
    return Text::joined(parts(keys), "+");
}

std::string KeyNames::inText(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = combinationEnd(text, at);
        if (end > at) {
            out += named(text.substr(at, end - at));
        } else {
            // Copies one whole UTF-8 scalar, so a multi-byte character is never split.
            end = at + Utf8::decode(text, at).length;
            out += text.substr(at, end - at);
        }
        at = end;
    }
    return out;
}

}  // namespace velko
