#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/language/WordTagger.h"

namespace velko {

// What the word tagger needs of WordNet, read once from its database files into memory and
// never changed after: which words are nouns or verbs and how often each sense is used, which
// are ordinary (lower-case) words, and which name a person, a place or an organisation as
// instance nouns. WordNet's own C library keeps static buffers and may not be called from
// several threads; this table may.
class WordNetLexicon {
public:
    // A lexicon that knows no word.
    WordNetLexicon() = default;

    // Reads the index, data, exception and sense-count files of `folder`. Throws
    // std::runtime_error when one is missing or unreadable.
    static WordNetLexicon load(const std::filesystem::path& folder);
    // $WNSEARCHDIR when set, else where Debian's wordnet-base puts the database.
    static std::filesystem::path defaultFolder();

    // Noun or verb when WordNet knows `word` (lower-case), or the base form its inflection rules
    // lead to, as one; when it knows both, the class of the more frequent sense.
    WordClass wordClass(std::string_view word) const;
    // How often `word` (lower-case) is used in everyday English as a word of `wordClass`: the
    // tagged uses of all its senses of that class, or of a base form's; 0 when it has none.
    std::uint32_t everydayUses(std::string_view word, WordClass wordClass) const;
    // What an instance noun of this (lower-case) spelling names, by its first sense that is one;
    // for a word WordNet knows only as a proper noun, also an organisation it is a kind of.
    NameTag instanceName(std::string_view word) const;
    // What this (lower-case) spelling names when WordNet knows it only as a name: the place,
    // person or organisation of its first sense, which no ordinary word is spelt like ("paris",
    // not "acme"; "sunday" is the day first, and names nobody).
    NameTag properName(std::string_view word) const;
    // Whether WordNet knows `word` (lower-case) as an ordinary, lower-case word of any class.
    bool knowsCommonWord(std::string_view word) const;
    // Whether WordNet knows `word` (lower-case) only as a proper noun, spelt with capitals.
    bool knowsOnlyAsName(std::string_view word) const;
    std::size_t wordCount() const { return entries_.size(); }

    struct Entry {
        std::uint32_t nounUses = 0;  // tagged uses of the most frequent noun sense
        std::uint32_t verbUses = 0;
        std::uint32_t allNounUses = 0;  // tagged uses of all noun senses
        std::uint32_t allVerbUses = 0;
        bool noun = false;
        bool verb = false;
        bool common = false;
        NameTag name = NameTag::none;
        NameTag lowerCaseName = NameTag::none;  // what a proper noun's first sense names
    };

private:
    friend class WordNetLoader;
    // Visits the entries of `word` and of the base forms WordNet's inflection rules for verbs or
    // nouns lead to.
    void forEachForm(std::string_view word, bool verbs,
                     const std::function<void(const Entry&)>& visit) const;
    // The tagged uses of `word`, or of a base form of it, in `verbs` or nouns, as `uses` counts
    // them of an entry of that class; -1 when it is not of that class.
    long usesAs(std::string_view word, bool verbs,
                std::uint32_t (*uses)(const Entry&, bool verbs)) const;
    const Entry* find(const std::string& word) const;

    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, std::string> nounExceptions_;
    std::unordered_map<std::string, std::string> verbExceptions_;
};

}  // namespace velko
