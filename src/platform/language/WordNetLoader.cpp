#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/language/WordNetLexicon.h"

namespace velko {

namespace {

std::string readDictionaryFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read the WordNet file " + path.string());
    std::ostringstream content;
    content << file.rdbuf();
    return std::move(content).str();
}

// The space-separated fields of one line of a WordNet file, read left to right.
class Fields {
public:
    explicit Fields(std::string_view line) : rest_(line) {}

    std::string_view next() {
        while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
        const std::size_t end = std::min(rest_.find(' '), rest_.size());
        const std::string_view field = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return field;
    }
    std::uint32_t number(int base = 10) {
        const std::string_view field = next();
        std::uint32_t value = 0;
        std::from_chars(field.data(), field.data() + field.size(), value, base);
        return value;
    }
    void skip(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) next();
    }

private:
    std::string_view rest_;
};

// Calls `visit` with every line that is not part of the license header (those start with a
// space).
template <typename Visit>
void forEachEntryLine(const std::string& content, Visit visit) {
    std::string_view rest(content);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line.empty() && line.front() != ' ') visit(line);
    }
}

bool isSingleLowerCaseWord(std::string_view word) {
    for (const char c : word) {
        if (c == '_' || (c >= 'A' && c <= 'Z')) return false;
    }
    return !word.empty();
}

struct Synset {
    std::vector<std::uint32_t> hypernyms;
    bool instance = false;
};

}  // namespace

// Builds a WordNetLexicon from the database files of one folder.
class WordNetLoader {
public:
    explicit WordNetLoader(std::filesystem::path folder) : folder_(std::move(folder)) {}

    WordNetLexicon load() {
        // WordNet 3.0 has about 82,000 noun synsets and 83,000 single words.
        synsets_.reserve(90'000);
        lexicon_.entries_.reserve(90'000);
        readNounSynsets();
        readNounIndex();
        readOtherIndex("index.verb", true);
        readOtherIndex("index.adj", false);
        readOtherIndex("index.adv", false);
        readSenseCounts();
        readExceptions("noun.exc", lexicon_.nounExceptions_);
        readExceptions("verb.exc", lexicon_.verbExceptions_);
        nameInstances();
        return std::move(lexicon_);
    }

private:
    std::string read(const char* name) const { return readDictionaryFile(folder_ / name); }

    // Each noun synset's hypernyms, whether it is an instance, and its lower-case words.
    void readNounSynsets() {
        forEachEntryLine(read("data.noun"), [this](std::string_view line) {
            Fields fields(line);
            Synset& synset = synsets_[fields.number()];
            fields.skip(2);
            const std::uint32_t words = fields.number(16);
            for (std::uint32_t i = 0; i < words; ++i) {
                const std::string_view word = fields.next();
                fields.skip(1);
                if (isSingleLowerCaseWord(word)) lexicon_.entries_[std::string(word)].common = true;
            }
            const std::uint32_t pointers = fields.number();
            for (std::uint32_t i = 0; i < pointers; ++i) readPointer(fields, synset);
        });
    }

    static void readPointer(Fields& fields, Synset& synset) {
        const std::string_view symbol = fields.next();
        const std::uint32_t target = fields.number();
        const std::string_view partOfSpeech = fields.next();
        fields.skip(1);
        if ((symbol == "@" || symbol == "@i") && partOfSpeech == "n") {
            synset.hypernyms.push_back(target);
            synset.instance = synset.instance || symbol == "@i";
        }
    }

    // Every single-word noun; the senses of those that may be names, and the first senses of
    // the three kinds of names.
    void readNounIndex() {
        forEachEntryLine(read("index.noun"), [this](std::string_view line) {
            Fields fields(line);
            const std::string_view lemma = fields.next();
            if (lemma.find('_') != std::string_view::npos) return;
            fields.skip(1);
            const std::uint32_t senses = fields.number();
            fields.skip(fields.number() + 2);
            std::vector<std::uint32_t> offsets;
            for (std::uint32_t i = 0; i < senses; ++i) offsets.push_back(fields.number());
            WordNetLexicon::Entry& entry = lexicon_.entries_[std::string(lemma)];
            entry.noun = true;
            noteRoot(lemma, offsets);
            // Names: instances, and words with no lower-case noun sense (proper nouns).
            if (!entry.common || hasInstanceSense(offsets)) {
                nameSenses_.emplace_back(lemma, std::move(offsets));
            }
        });
    }

    void noteRoot(std::string_view lemma, const std::vector<std::uint32_t>& offsets) {
        if (offsets.empty()) return;
        if (lemma == "person") personRoot_ = offsets.front();
        if (lemma == "location") placeRoot_ = offsets.front();
        if (lemma == "organization") organizationRoot_ = offsets.front();
    }

    bool hasInstanceSense(const std::vector<std::uint32_t>& offsets) const {
        for (const std::uint32_t offset : offsets) {
            if (const auto it = synsets_.find(offset);
                it != synsets_.end() && it->second.instance) {
                return true;
            }
        }
        return false;
    }

    // Verbs, adjectives and adverbs are all ordinary words.
    void readOtherIndex(const char* name, bool verbs) {
        forEachEntryLine(read(name), [this, verbs](std::string_view line) {
            const std::string_view lemma = Fields(line).next();
            if (lemma.find('_') != std::string_view::npos) return;
            WordNetLexicon::Entry& entry = lexicon_.entries_[std::string(lemma)];
            entry.common = true;
            entry.verb = entry.verb || verbs;
        });
    }

    // "lemma%type:…  sense_number  tag_count": the most used sense of each noun and verb, and the
    // uses of all its senses.
    void readSenseCounts() {
        forEachEntryLine(read("cntlist.rev"), [this](std::string_view line) {
            Fields fields(line);
            const std::string_view key = fields.next();
            fields.skip(1);
            const std::uint32_t uses = fields.number();
            const std::size_t percent = key.find('%');
            if (percent == std::string_view::npos || percent + 1 >= key.size()) return;
            const auto it = lexicon_.entries_.find(std::string(key.substr(0, percent)));
            if (it == lexicon_.entries_.end()) return;
            const char type = key[percent + 1];
            WordNetLexicon::Entry& entry = it->second;
            if (type == '1') {
                entry.nounUses = std::max(entry.nounUses, uses);
                entry.allNounUses += uses;
            }
            if (type == '2') {
                entry.verbUses = std::max(entry.verbUses, uses);
                entry.allVerbUses += uses;
            }
        });
    }

    void readExceptions(const char* name, std::unordered_map<std::string, std::string>& into) {
        forEachEntryLine(read(name), [&into](std::string_view line) {
            Fields fields(line);
            const std::string_view inflected = fields.next();
            const std::string_view base = fields.next();
            if (!base.empty()) into.emplace(inflected, base);
        });
    }

    // A word names what its first instance sense that names something names; a word that is
    // only a proper noun also names an organisation it is a kind of ("NATO", an alliance).
    // Lower case, a proper noun names only what its first, most used sense names: "sunday" is
    // the day, not the preacher.
    void nameInstances() {
        for (const auto& [lemma, offsets] : nameSenses_) {
            WordNetLexicon::Entry& entry = lexicon_.entries_[lemma];
            entry.name = firstName(offsets, true);
            if (entry.name == NameTag::none && !entry.common &&
                firstName(offsets, false) == NameTag::organizationName) {
                entry.name = NameTag::organizationName;
            }
            if (!entry.common && !offsets.empty()) {
                entry.lowerCaseName = firstName({offsets.front()}, true);
                if (firstName({offsets.front()}, false) == NameTag::organizationName) {
                    entry.lowerCaseName = NameTag::organizationName;
                }
            }
        }
    }

    NameTag firstName(const std::vector<std::uint32_t>& offsets, bool instances) {
        for (const std::uint32_t offset : offsets) {
            const auto it = synsets_.find(offset);
            if (it == synsets_.end() || it->second.instance != instances) continue;
            if (const NameTag name = nameOf(offset); name != NameTag::none) return name;
        }
        return NameTag::none;
    }

    // Which of the three kinds of names a synset falls under, through its hypernyms.
    NameTag nameOf(std::uint32_t offset) {
        if (offset == personRoot_) return NameTag::personalName;
        if (offset == placeRoot_) return NameTag::placeName;
        if (offset == organizationRoot_) return NameTag::organizationName;
        if (const auto known = names_.find(offset); known != names_.end()) return known->second;
        names_[offset] = NameTag::none;  // WordNet's hypernyms have no cycles; this guards anyway
        const auto it = synsets_.find(offset);
        if (it == synsets_.end()) return NameTag::none;
        for (const std::uint32_t hypernym : it->second.hypernyms) {
            if (const NameTag name = nameOf(hypernym); name != NameTag::none) {
                return names_[offset] = name;
            }
        }
        return NameTag::none;
    }

    std::filesystem::path folder_;
    WordNetLexicon lexicon_;
    std::unordered_map<std::uint32_t, Synset> synsets_;
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> nameSenses_;
    std::unordered_map<std::uint32_t, NameTag> names_;
    std::uint32_t personRoot_ = 0;
    std::uint32_t placeRoot_ = 0;
    std::uint32_t organizationRoot_ = 0;
};

WordNetLexicon WordNetLexicon::load(const std::filesystem::path& folder) {
    return WordNetLoader(folder).load();
}

}  // namespace velko
