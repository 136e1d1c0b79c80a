#pragma once

#include <map>
#include <string>

#include "platform/language/WordTagger.h"

namespace velko {

// A word tagger for tests: it splits text as the real one does and tags exactly the words of
// its table, as written; every other token gets no tags.
class TestWordTagger final : public WordTagger {
public:
    struct Tags {
        NameTag name = NameTag::none;
        WordClass wordClass = WordClass::none;
        std::uint32_t nounUses = 0;
        std::uint32_t verbUses = 0;
    };

    TestWordTagger() = default;
    explicit TestWordTagger(std::map<std::string, Tags> words) : words_(std::move(words)) {}

    bool isAvailable() const override { return true; }
    std::vector<TaggedToken> tag(std::string_view text) const override;

private:
    const std::map<std::string, Tags> words_;
};

}  // namespace velko
