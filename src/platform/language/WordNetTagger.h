#pragma once

#include <filesystem>
#include <future>
#include <memory>

#include "platform/language/WordNetLexicon.h"
#include "platform/language/WordTagger.h"

namespace velko {

// The word tagger on WordNet. Word classes are WordNet's. Names: a capitalised word followed by
// a company suffix (Inc, Corp, Ltd, LLC, GmbH) is an organisation; a capitalised word that
// WordNet knows as an instance of a person, a location or an organisation names one; a
// capitalised word away from a sentence's start that WordNet does not know as an ordinary
// word is a person's name. In lower case (as speech is written) a word names what WordNet names
// by it when WordNet knows no ordinary word of that spelling ("paris"). A word WordNet knows only
// as a name ("dana", "monday") has no word class. Each word carries WordNet's counts of its
// uses as a noun and as a verb.
//
// Threads: the dictionary loads once, on a thread of its own, from construction on; tag() and
// isAvailable() wait for it, from any thread, several at once. Never call them from the main
// loop.
class WordNetTagger final : public WordTagger {
public:
    explicit WordNetTagger(std::filesystem::path folder = WordNetLexicon::defaultFolder());

    bool isAvailable() const override;
    std::vector<TaggedToken> tag(std::string_view text) const override;

private:
    struct Loaded {
        WordNetLexicon lexicon;
        bool available = false;
    };
    const Loaded& loaded() const { return *loaded_.get(); }

    std::shared_future<std::shared_ptr<const Loaded>> loaded_;
};

}  // namespace velko
