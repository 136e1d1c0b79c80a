#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velko {

// The summary bullets of a batch without the language model: participants and words, keyword
// topics, questions raised. "No conversation activity" for no texts.
std::string buildFallbackSummary(const std::vector<std::string>& texts,
                                 std::size_t participantCount);

}  // namespace velko
