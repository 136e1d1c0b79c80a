#pragma once

#include <string>
#include <vector>

#include "insight/ConversationStage.h"

namespace velko {

// Rule-based readings of any text, for when the analysis engines give nothing: the smart panel's
// topics and the analysis record of each tick. Pure, apart from the topic log line.

// The first stage whose keyword the lower-cased text contains; discovery when none does. Never
// followUp.
ConversationStage detectStageFromKeywords(const std::string& text);

// The keyword topics contained in the lower-cased text, in list order. Logs what it found.
std::vector<std::string> extractTopicsFromKeywords(const std::string& text);

// (positive - negative) / (positive + negative) over the sentiment words contained; 0 without any.
float estimateSentiment(const std::string& text);

}  // namespace velko
