#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko {

// The clean-up of recognised text before it is batched, stored or coached on: white space
// collapsed, the corrections applied, leading fillers dropped, the first letter upper-cased.
std::string normalizeTranscript(std::string_view text);

// The middle step of normalizeTranscript: the corrections table in order, then the fillers
// among the first two words, then no space before punctuation.
std::string applyTranscriptCorrections(std::string_view text);

// The corrections, in the order they apply: each replaces its find text, in any letter case,
// where it stands as whole words (bounded by the ends of the text, white space or punctuation).
const std::vector<std::pair<std::string_view, std::string_view>>& transcriptCorrections();

}  // namespace velko
