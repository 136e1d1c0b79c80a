#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/language/TestWordTagger.h"
#include "platform/language/WordNetTagger.h"
#include "platform/language/WordTokens.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using Span = std::tuple<std::string, std::size_t, std::size_t, TokenKind>;

std::vector<Span> spans(const std::vector<TaggedToken>& tokens) {
    std::vector<Span> out;
    for (const auto& token : tokens)
        out.emplace_back(token.text, token.start, token.end, token.kind);
    return out;
}

constexpr auto W = TokenKind::word;
constexpr auto S = TokenKind::whitespace;
constexpr auto P = TokenKind::punctuation;

TEST(WordTokens, SplitsWordsSpacesAndEachPunctuationCharacter) {
    const std::vector<std::pair<std::string, std::vector<Span>>> cases = {
        {"Dana's  pricing, ok?!",
         {{"Dana's", 0, 6, W},
          {"  ", 6, 8, S},
          {"pricing", 8, 15, W},
          {",", 15, 16, P},
          {" ", 16, 17, S},
          {"ok", 17, 19, W},
          {"?", 19, 20, P},
          {"!", 20, 21, P}}},
        // An apostrophe at a word's end or start is punctuation; digits belong to words.
        {"dogs' 'Q3 don\u2019t",
         {{"dogs", 0, 4, W},
          {"'", 4, 5, P},
          {" ", 5, 6, S},
          {"'", 6, 7, P},
          {"Q3", 7, 9, W},
          {" ", 9, 10, S},
          {"don\u2019t", 10, 15, W}}},
        // Positions count characters: a decomposed "é" and a toned thumb are one each.
        {"cafe\u0301 \U0001F44D\U0001F3FD $5\n\tgo",
         {{"cafe\u0301", 0, 4, W},
          {" ", 4, 5, S},
          {"\U0001F44D\U0001F3FD", 5, 6, P},
          {" ", 6, 7, S},
          {"$", 7, 8, P},
          {"5", 8, 9, W},
          {"\n\t", 9, 11, S},
          {"go", 11, 13, W}}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(spans(splitIntoTokens(text)), expected) << text;
    }
}

TEST(TestWordTagger, TagsExactlyTheWordsOfItsTable) {
    const TestWordTagger tagger({{"Paris", {NameTag::placeName, WordClass::noun}},
                                 {"visited", {NameTag::none, WordClass::verb}}});

    const auto tokens = tagger.tag("paris visited Paris.");

    ASSERT_EQ(tokens.size(), 6U);
    EXPECT_EQ(tokens[0].name, NameTag::none);  // as written only
    EXPECT_EQ(tokens[2].wordClass, WordClass::verb);
    EXPECT_EQ(tokens[4].name, NameTag::placeName);
    EXPECT_EQ(tokens[5].wordClass, WordClass::none);
}

// One tagger for the suite: the dictionary loads once, as in the app.
const WordNetTagger& wordNet() {
    static const auto* tagger = new WordNetTagger();
    return *tagger;
}

struct Tagged {
    NameTag name;
    WordClass wordClass;
};

Tagged tagsOf(const std::string& text, const std::string& word) {
    for (const auto& token : wordNet().tag(text)) {
        if (token.text == word) return {token.name, token.wordClass};
    }
    ADD_FAILURE() << word << " is no token of " << text;
    return {NameTag::none, WordClass::none};
}

TEST(WordNetTagger, NamesPeoplePlacesAndOrganisations) {
    ASSERT_TRUE(wordNet().isAvailable());
    const std::string sentence =
        "We met Dana from Acme Corp in Paris to discuss pricing and the budget.";
    EXPECT_EQ(tagsOf(sentence, "Dana").name, NameTag::personalName);
    EXPECT_EQ(tagsOf(sentence, "Acme").name, NameTag::organizationName);
    EXPECT_EQ(tagsOf(sentence, "Paris").name, NameTag::placeName);
    EXPECT_EQ(tagsOf(sentence, "Corp").name, NameTag::none);

    const std::vector<std::tuple<std::string, std::string, NameTag>> cases = {
        // At a sentence's start capitals say nothing; WordNet's instances still do.
        {"Alice joined late.", "Alice", NameTag::none},
        {"Later Alice joined.", "Alice", NameTag::personalName},
        {"It went well. Alice joined.", "Alice", NameTag::none},
        {"Paris is lovely.", "Paris", NameTag::placeName},
        // Ordinary words, acronyms and pronouns are no names, even capitalised.
        {"We discussed Pricing today.", "Pricing", NameTag::none},
        {"Our API is fast.", "API", NameTag::none},
        {"Yes, I'm here.", "I'm", NameTag::none},
        {"We called Dana's team.", "Dana's", NameTag::personalName},
        {"They sold Globex, Inc. last year.", "Globex", NameTag::organizationName},
        {"We use Initech GmbH now.", "Initech", NameTag::organizationName},
        {"Ask Texas about it.", "Texas", NameTag::placeName},
        // Speech comes in lower case: what WordNet knows only as a name still names it.
        {"we met dana in paris", "paris", NameTag::placeName},
        {"the team from greenpeace", "greenpeace", NameTag::organizationName},
        {"they flew in from nato", "nato", NameTag::organizationName},  // a kind of alliance
        {"we met dana in paris", "dana", NameTag::none},  // a goddess to WordNet: no person
        {"we reached the acme", "acme", NameTag::none},   // also an ordinary word
        {"ask texas about it", "texas", NameTag::placeName},
        {"see you on monday", "monday", NameTag::none},
        {"see you on sunday", "sunday", NameTag::none},  // the day first, the preacher later
        {"we add two fields", "fields", NameTag::none},  // the plural, not W. C. Fields
    };
    for (const auto& [text, word, name] : cases) {
        EXPECT_EQ(tagsOf(text, word).name, name) << text;
    }
}

// How often a word is used as a noun and as a verb, from WordNet's sense counts: what tells a
// subject ("price") from a word of talk ("makes").
TEST(WordNetTagger, WordsCarryTheirUsesAsNounAndVerb) {
    const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> cases = {
        {"price", 70, 4},    // all its senses: 56 + 2 + 2 + 1 + 9 as a noun
        {"makes", 1, 1612},  // the base form's, "make"
        {"pricing", 3, 4},   // the noun's own, the verb's through "price"
        {"quickly", 0, 0},   // an adverb
        {"paris", 0, 0},     // a name, no ordinary word
    };
    for (const auto& [word, nounUses, verbUses] : cases) {
        std::uint32_t nouns = 0, verbs = 0;
        for (const auto& token : wordNet().tag("so " + word + " now")) {
            if (token.text != word) continue;
            nouns = token.nounUses;
            verbs = token.verbUses;
        }
        EXPECT_EQ(nouns, nounUses) << word;
        EXPECT_EQ(verbs, verbUses) << word;
    }
}

TEST(WordNetTagger, WordClassesFollowTheMoreFrequentSense) {
    const std::vector<std::pair<std::string, WordClass>> cases = {
        {"budget", WordClass::noun},     // noun 4 uses, verb 2
        {"discuss", WordClass::verb},    // a verb only
        {"met", WordClass::verb},        // through WordNet's exceptions
        {"visited", WordClass::verb},    // through its inflection rules
        {"companies", WordClass::noun},  // likewise
        {"pricing", WordClass::verb},    // the verb "price" is used more than the noun
        {"the", WordClass::none},
        {"quickly", WordClass::none},  // an adverb only
        {"Zorblax", WordClass::none},
        {"paris", WordClass::none},  // only a name: no ordinary noun
        {"dana", WordClass::none},
        {"windows", WordClass::noun},  // the plural of an ordinary word, not the name
    };
    for (const auto& [word, wordClass] : cases) {
        EXPECT_EQ(tagsOf("so " + word + " now", word).wordClass, wordClass) << word;
    }
}

TEST(WordNetTagger, WithoutItsDictionaryItStillSplitsAndSaysSo) {
    test::LogCapture log;
    const WordNetTagger tagger(std::filesystem::path("/nonexistent/wordnet"));

    EXPECT_FALSE(tagger.isAvailable());
    const auto tokens = tagger.tag("We met Dana in pricing talks.");
    ASSERT_EQ(tokens.size(), 12U);
    EXPECT_EQ(tokens[4].name, NameTag::personalName);  // capitals still count
    EXPECT_EQ(tokens[8].wordClass, WordClass::none);
    EXPECT_TRUE(
        log.contains("⚠️ [WORDNET] Word classes unavailable, topics will be few: cannot "
                     "read the WordNet file /nonexistent/wordnet/data.noun"));
}

}  // namespace
}  // namespace velko
