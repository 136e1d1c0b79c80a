#include "model/Addressee.h"

#include "model/ConversationParties.h"

namespace velko {

Addressee Addressee::called(const std::string& name) {
    return {name, name, name + "'s", true};
}

Addressee Addressee::nobody() {
    return {"they", "them", "their", false};
}

Addressee Addressee::otherPartyOf(const std::vector<ConversationSegment>& segments) {
    // Generic and blank labels are skipped, so an empty answer means nobody is named.
    const auto name = otherPartyName(segments, "");
    return name.empty() ? nobody() : called(name);
}

std::string Addressee::doing(std::string_view verb) const {
    return subject + " " + std::string(verb) + (named ? "s" : "");
}

bool isUnnamedAddresseeWord(std::string_view word) {
    const auto unnamed = Addressee::nobody();
    return word == unnamed.subject || word == unnamed.object || word == unnamed.possessive;
}

}  // namespace velko
