#pragma once

#include <string_view>
#include <vector>

#include "platform/language/WordTagger.h"

namespace velko {

// Splits `text` into untagged tokens: runs of letters and digits (an apostrophe between two of
// them stays inside the word), runs of white space, and every other character alone. Ill-formed
// UTF-8 reads as punctuation.
std::vector<TaggedToken> splitIntoTokens(std::string_view text);

}  // namespace velko
