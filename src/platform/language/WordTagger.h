#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The name a token is tagged with, when it names something.
enum class NameTag { none, personalName, placeName, organizationName };

// The word class of a token, when it is a noun or a verb.
enum class WordClass { none, noun, verb };

enum class TokenKind {
    word,         // a run of letters and digits, with any apostrophe inside it
    whitespace,   // a run of white space and line ends
    punctuation,  // one character of any other kind
};

// One token of a text. Positions count user-perceived characters (grapheme clusters).
struct TaggedToken {
    std::string text;
    std::size_t start = 0;  // the token's first character
    std::size_t end = 0;    // the character after its last
    TokenKind kind = TokenKind::word;
    NameTag name = NameTag::none;
    WordClass wordClass = WordClass::none;
    // How often the word is used in everyday English as a noun and as a verb (counts from a
    // tagged corpus: what matters is how they compare); 0 when not known as one.
    std::uint32_t nounUses = 0;
    std::uint32_t verbUses = 0;
};

// The natural-language tagger the topic extractor reads a text with: tokens with their ranges,
// which of them name a person, a place or an organisation, and which are nouns or verbs.
class WordTagger {
public:
    virtual ~WordTagger() = default;
    // Whether its word lists are there; without them it still splits text, but tags fewer
    // words. May wait for them to load: not from the main loop.
    virtual bool isAvailable() const = 0;
    // Every token of `text` in order, white space and punctuation included. From any thread,
    // several at once; the first calls may wait until the tagger has loaded: not from the main
    // loop.
    virtual std::vector<TaggedToken> tag(std::string_view text) const = 0;
};

}  // namespace velko
