#include "platform/language/WordNetTagger.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

#include "platform/Log.h"
#include "platform/language/WordTokens.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

constexpr std::array<std::string_view, 5> companySuffixes{"Inc", "Corp", "Ltd", "LLC", "GmbH"};

bool isCompanySuffix(std::string_view word) {
    return std::find(companySuffixes.begin(), companySuffixes.end(), word) != companySuffixes.end();
}

bool endsSentence(const TaggedToken& token) {
    return token.kind == TokenKind::punctuation &&
           (token.text == "." || token.text == "!" || token.text == "?");
}

// The next word after `at`, across white space and commas ("Acme, Inc."); null when none.
const TaggedToken* nextWord(const std::vector<TaggedToken>& tokens, std::size_t at) {
    for (std::size_t i = at + 1; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::word) return &tokens[i];
        if (tokens[i].kind == TokenKind::punctuation && tokens[i].text != ",") return nullptr;
    }
    return nullptr;
}

// The word looked up, from its lower-case spelling: without what follows an apostrophe
// ("dana's", "i'm").
std::string_view lookupForm(std::string_view lower) {
    for (const std::string_view apostrophe : {"'", "\u2019"}) {
        if (const std::size_t at = lower.find(apostrophe); at != std::string::npos) {
            lower = lower.substr(0, at);
        }
    }
    return lower;
}

// An acronym ("API") or a word with digits is no person's name.
bool couldBeAName(std::string_view word) {
    return Text::lowercased(word) != word && Text::uppercased(word) != word &&
           std::none_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name a word gives, by the rules written on WordNetTagger; `form` is its lookupForm().
NameTag nameOf(const std::vector<TaggedToken>& tokens, std::size_t at, bool sentenceStart,
               std::string_view form, const WordNetLexicon& lexicon) {
    const std::string& word = tokens[at].text;
    // Speech comes in lower case: there only the spelling can tell a name.
    if (!Text::startsWithUppercase(word)) return lexicon.properName(form);
    if (isCompanySuffix(word)) return NameTag::none;
    const TaggedToken* next = nextWord(tokens, at);
    if (next && isCompanySuffix(next->text)) return NameTag::organizationName;
    if (const NameTag instance = lexicon.instanceName(form); instance != NameTag::none) {
        return instance;
    }
    if (!sentenceStart && !lexicon.knowsCommonWord(form) && couldBeAName(word)) {
        return NameTag::personalName;
    }
    return NameTag::none;
}

}  // namespace

WordNetTagger::WordNetTagger(std::filesystem::path folder)
    : loaded_(std::async(std::launch::async, [folder = std::move(folder)] {
          auto loaded = std::make_shared<Loaded>();
          const auto started = std::chrono::steady_clock::now();
          try {
              loaded->lexicon = WordNetLexicon::load(folder);
              loaded->available = true;
              const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
              Log::line("✅", "WORDNET",
                        "Loaded " + NumberText::integer(loaded->lexicon.wordCount()) +
                            " words in " + NumberText::fixed(took.count(), 2) + "s");
          } catch (const std::exception& error) {
              Log::line(
                  "⚠️", "WORDNET",
                  std::string("Word classes unavailable, topics will be few: ") + error.what());
          }
          return std::shared_ptr<const Loaded>(std::move(loaded));
      })) {}

bool WordNetTagger::isAvailable() const {
    return loaded().available;
}

std::vector<TaggedToken> WordNetTagger::tag(std::string_view text) const {
    const WordNetLexicon& lexicon = loaded().lexicon;
    std::vector<TaggedToken> tokens = splitIntoTokens(text);
    bool sentenceStart = true;
    for (std::size_t at = 0; at < tokens.size(); ++at) {
        TaggedToken& token = tokens[at];
        if (endsSentence(token)) sentenceStart = true;
        if (token.kind != TokenKind::word) continue;
        // Contractions and possessives ("don't", "Acme's") get no word class.
        // Each word is lower-cased once, for every look-up.
        const std::string lower = Text::lowercased(token.text);
        const std::string_view form = lookupForm(lower);
        // A name ("paris", "dana", the "Corp" of "Acme Corp") is no ordinary noun.
        if (lower == form && !lexicon.knowsOnlyAsName(lower) && !isCompanySuffix(token.text)) {
            token.wordClass = lexicon.wordClass(lower);
            token.nounUses = lexicon.everydayUses(lower, WordClass::noun);
            token.verbUses = lexicon.everydayUses(lower, WordClass::verb);
        }
        token.name = nameOf(tokens, at, sentenceStart, form, lexicon);
        sentenceStart = false;
    }
    return tokens;
}

}  // namespace velko
