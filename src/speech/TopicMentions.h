#pragma once

#include <functional>
#include <string>
#include <vector>

#include "insight/Topics.h"

namespace velko {

// What topic extraction reports back to the speech manager: the topics and entities of an
// utterance, in the analysis engines' own records.
using TopicsExtracted =
    std::function<void(const std::vector<ExtractedTopic>&, const std::vector<ExtractedEntity>&)>;

// The topic log's lines: "🏷️ [SPEECH] Extracted topics: ..." when there are topics,
// "👤 [SPEECH] Extracted entities: ..." when there are entities.
void logTopicExtraction(const std::vector<ExtractedTopic>& topics,
                        const std::vector<ExtractedEntity>& entities);

}  // namespace velko
