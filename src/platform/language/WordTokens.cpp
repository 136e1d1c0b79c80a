/*
 * Splits text into word, white-space and punctuation tokens in two passes. charactersOf cuts the
 * text into grapheme clusters, and splitIntoTokens then grows a token from each character for as
 * long as continuesToken accepts the next one. Token positions are indices into that character
 * list, not byte offsets. A punctuation token never grows, so each such character stands alone. An
 * apostrophe joins a word only when word characters lie on both sides of it.
 */
#include "platform/language/WordTokens.h"

#include <cstddef>
#include <string>

#include <utf8proc.h>

#include "platform/text/Graphemes.h"
#include "platform/text/Utf8.h"

namespace velko {

namespace {

enum class CharacterKind { wordCharacter, whitespace, apostrophe, other };

// An ill-formed sequence is classed as other, so it becomes punctuation. Both apostrophes are
// tested before the category switch, since their category would make them other. Tab through
// carriage return and next line count as white space, although their category is control.
CharacterKind kindOfScalar(char32_t scalar, bool valid) {
    if (!valid) return CharacterKind::other;
    if (scalar == U'\'' || scalar == U'\u2019') return CharacterKind::apostrophe;
    if (scalar == U'\t' || scalar == U'\n' || scalar == U'\v' || scalar == U'\f' ||
        scalar == U'\r' || scalar == U'\u0085') {
        return CharacterKind::whitespace;
    }
    // Letters, combining marks and every kind of number are word characters. Space, line and
    // paragraph separators are white space, and anything else is other.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO: return CharacterKind::wordCharacter;
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP: return CharacterKind::whitespace;
        default: return CharacterKind::other;
    }
}

struct Character {
    std::string_view text;
    CharacterKind kind;
};

// The text's grapheme clusters, each classed by its first scalar.
std::vector<Character> charactersOf(std::string_view text) {
    std::vector<Character> characters;
    std::size_t start = 0;
    // Each end is a byte offset, and start follows the previous end, so the clusters tile the text
    // with no gap. A letter followed by combining marks is one character and one word character.
    for (const std::size_t end : Graphemes::ends(text)) {
        const Utf8::Scalar first = Utf8::decode(text, start);
        characters.push_back(
            {text.substr(start, end - start), kindOfScalar(first.value, first.valid)});
        start = end;
    }
    return characters;
}

// The kind and bounds tests come before the neighbour reads, so index 0 and the last index never
// read outside the vector. Example: in "don't" the apostrophe at index 3 has 'n' before it and 't'
// after it, so it stays inside the word. In "dogs'" it comes last, so it is punctuation.
bool isInnerApostrophe(const std::vector<Character>& characters, std::size_t at) {
    return characters[at].kind == CharacterKind::apostrophe && at > 0 &&
           at + 1 < characters.size() && characters[at - 1].kind == CharacterKind::wordCharacter &&
           characters[at + 1].kind == CharacterKind::wordCharacter;
}

TokenKind tokenKindAt(const std::vector<Character>& characters, std::size_t at) {
    switch (characters[at].kind) {
        case CharacterKind::wordCharacter: return TokenKind::word;
        case CharacterKind::whitespace: return TokenKind::whitespace;
        default: return TokenKind::punctuation;
    }
}

// Whether the character at `at` carries on the token of kind `kind` that runs up to it.
bool continuesToken(const std::vector<Character>& characters, std::size_t at, TokenKind kind) {
    if (kind == TokenKind::word) {
        return characters[at].kind == CharacterKind::wordCharacter ||
               isInnerApostrophe(characters, at);
    }
    // A punctuation token always gets false here, so it stays one character long.
    return kind == TokenKind::whitespace && characters[at].kind == CharacterKind::whitespace;
}

}  // namespace

std::vector<TaggedToken> splitIntoTokens(std::string_view text) {
    const std::vector<Character> characters = charactersOf(text);
    std::vector<TaggedToken> tokens;
    for (std::size_t at = 0; at < characters.size();) {
        TaggedToken token;
        token.start = at;
        token.kind = tokenKindAt(characters, at);
        token.text = characters[at].text;
        // The inner loop always consumes the first character, so each pass of the outer loop makes
        // one token and moves on. Empty text gives no tokens.
        for (++at; at < characters.size() && continuesToken(characters, at, token.kind); ++at) {
            token.text += characters[at].text;
        }
        // The end is one past the last character, so end minus start counts characters. For
        // example, "don't" starting at 0 gets end 5.
        token.end = at;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

}  // namespace velko
