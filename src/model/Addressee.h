#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/ConversationSegment.h"

namespace velko {

// Whom an action text speaks of, in the forms the texts need: a person's name ("Dana",
// "Dana's", "Dana provides") or, when nobody is named, the pronoun ("they", "their",
// "they provide", "them"). The app's generic speaker labels are never a name.
struct Addressee {
    std::string subject;
    std::string object;
    std::string possessive;
    bool named = false;

    bool operator==(const Addressee&) const = default;

    static Addressee called(const std::string& name);
    static Addressee nobody();
    // The other party of the conversation (`otherPartyName`), nobody when none is named.
    static Addressee otherPartyOf(const std::vector<ConversationSegment>& segments);

    // The subject with `verb` (its plain form, "provide") agreeing with it.
    std::string doing(std::string_view verb) const;
};

// Whether `word` is one of the pronouns that stand for nobody named: they say nothing about the
// conversation.
bool isUnnamedAddresseeWord(std::string_view word);

}  // namespace velko
