#include "platform/language/TestWordTagger.h"

#include "platform/language/WordTokens.h"

namespace velko {

std::vector<TaggedToken> TestWordTagger::tag(std::string_view text) const {
    std::vector<TaggedToken> tokens = splitIntoTokens(text);
    for (TaggedToken& token : tokens) {
        if (const auto it = words_.find(token.text); it != words_.end()) {
            token.name = it->second.name;
            token.wordClass = it->second.wordClass;
            token.nounUses = it->second.nounUses;
            token.verbUses = it->second.verbUses;
        }
    }
    return tokens;
}

}  // namespace velko
