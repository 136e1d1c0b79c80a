#include "platform/language/WordNetLexicon.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <utility>

namespace velko {

namespace {

struct Detachment {
    std::string_view suffix;
    std::string_view ending;
};

// WordNet's inflection rules: an ending replaced to reach a base form.
constexpr std::array<Detachment, 8> nounDetachments{{{"s", ""},
                                                     {"ses", "s"},
                                                     {"xes", "x"},
                                                     {"zes", "z"},
                                                     {"ches", "ch"},
                                                     {"shes", "sh"},
                                                     {"men", "man"},
                                                     {"ies", "y"}}};
constexpr std::array<Detachment, 8> verbDetachments{{{"s", ""},
                                                     {"ies", "y"},
                                                     {"es", "e"},
                                                     {"es", ""},
                                                     {"ed", "e"},
                                                     {"ed", ""},
                                                     {"ing", "e"},
                                                     {"ing", ""}}};

}  // namespace

std::filesystem::path WordNetLexicon::defaultFolder() {
    if (const char* folder = std::getenv("WNSEARCHDIR"); folder && *folder) return folder;
    return "/usr/share/wordnet";
}

const WordNetLexicon::Entry* WordNetLexicon::find(const std::string& word) const {
    const auto it = entries_.find(word);
    return it == entries_.end() ? nullptr : &it->second;
}

void WordNetLexicon::forEachForm(std::string_view word, bool verbs,
                                 const std::function<void(const Entry&)>& visit) const {
    const auto consider = [&](const std::string& candidate) {
        if (const Entry* entry = find(candidate)) visit(*entry);
    };
    const std::string whole(word);
    consider(whole);
    const auto& exceptions = verbs ? verbExceptions_ : nounExceptions_;
    if (const auto it = exceptions.find(whole); it != exceptions.end()) consider(it->second);
    for (const Detachment& rule : verbs ? verbDetachments : nounDetachments) {
        if (word.size() > rule.suffix.size() && word.ends_with(rule.suffix)) {
            consider(std::string(word.substr(0, word.size() - rule.suffix.size())) +
                     std::string(rule.ending));
        }
    }
}

long WordNetLexicon::usesAs(std::string_view word, bool verbs,
                            std::uint32_t (*uses)(const Entry&, bool verbs)) const {
    long best = -1;
    forEachForm(word, verbs, [&](const Entry& entry) {
        if (verbs ? entry.verb : entry.noun) {
            best = std::max(best, static_cast<long>(uses(entry, verbs)));
        }
    });
    return best;
}

WordClass WordNetLexicon::wordClass(std::string_view word) const {
    const auto mostUsedSense = [](const Entry& entry, bool verbs) {
        return verbs ? entry.verbUses : entry.nounUses;
    };
    const long asNoun = usesAs(word, false, mostUsedSense);
    const long asVerb = usesAs(word, true, mostUsedSense);
    if (asNoun < 0 && asVerb < 0) return WordClass::none;
    return asNoun >= asVerb ? WordClass::noun : WordClass::verb;
}

std::uint32_t WordNetLexicon::everydayUses(std::string_view word, WordClass wordClass) const {
    if (wordClass == WordClass::none) return 0;
    const long uses =
        usesAs(word, wordClass == WordClass::verb, [](const Entry& entry, bool verbs) {
            return verbs ? entry.allVerbUses : entry.allNounUses;
        });
    return uses < 0 ? 0 : static_cast<std::uint32_t>(uses);
}

NameTag WordNetLexicon::instanceName(std::string_view word) const {
    const Entry* entry = find(std::string(word));
    return entry ? entry->name : NameTag::none;
}

NameTag WordNetLexicon::properName(std::string_view word) const {
    const Entry* entry = find(std::string(word));
    return entry && knowsOnlyAsName(word) ? entry->lowerCaseName : NameTag::none;
}

bool WordNetLexicon::knowsOnlyAsName(std::string_view word) const {
    const Entry* entry = find(std::string(word));
    if (!entry || !entry->noun || entry->common) return false;
    // "Fields" and "Windows" are names, "fields" and "windows" the plurals of ordinary words.
    bool inflectsACommonWord = false;
    for (const bool verbs : {false, true}) {
        forEachForm(word, verbs, [&](const Entry& form) {
            inflectsACommonWord = inflectsACommonWord || (form.common && &form != entry);
        });
    }
    return !inflectsACommonWord;
}

bool WordNetLexicon::knowsCommonWord(std::string_view word) const {
    const Entry* entry = find(std::string(word));
    return entry && entry->common;
}

}  // namespace velko
