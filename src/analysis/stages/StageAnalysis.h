#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "insight/ConversationStage.h"
#include "model/ConversationSegment.h"

namespace velko {

// The rule analyses of stage detection. Pure functions of the segments they are given.

// A score per stage; a stage absent has no score.
using StageScores = std::map<ConversationStage, float>;

// What each analysis returns.
struct SingleStageResult {
    ConversationStage stage = ConversationStage::discovery;
    float confidence = 0;  // 0 … 1
    std::string reasoning;
};

struct ScoredStage {
    ConversationStage stage = ConversationStage::discovery;
    float score = 0;
};

// The highest score; among equal scores the earliest stage. Discovery at 0 when no stage scores
// above zero.
ScoredStage bestScoredStage(const StageScores& scores);

// The cue scores of one segment: a stage scores when its text has one of the stage's cues.
StageScores scoreSegmentStages(const std::string& text);

// Scores the similar conversation the vector store returned.
SingleStageResult scoreSimilarSegments(const std::vector<ConversationSegment>& similar);
SingleStageResult analyzeKeywords(const std::vector<ConversationSegment>& segments);
StageScores analyzeConversationFlow(const std::vector<ConversationSegment>& segments);
StageScores analyzeSpeakerPatterns(const std::vector<ConversationSegment>& segments);
StageScores analyzeTiming(const std::vector<ConversationSegment>& segments);
SingleStageResult analyzeContext(const StageScores& flow, const StageScores& speakers,
                                 const StageScores& timing);

// Agreeing analyses add up: a stage's confidence is the weighted sum of the confidences of the
// analyses that chose it, over the sum of all weights.
SingleStageResult combineStageResults(
    const std::vector<std::pair<SingleStageResult, float>>& weighted);

}  // namespace velko
