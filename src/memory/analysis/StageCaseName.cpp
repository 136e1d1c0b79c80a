/*
 * Maps each stage to its enumerator's spelling for logs and cache records.
 */
#include "memory/analysis/StageCaseName.h"

namespace velko {

std::string stageCaseName(ConversationStage stage) {
    switch (stage) {
    case ConversationStage::introduction: return "introduction";
    case ConversationStage::discovery: return "discovery";
    case ConversationStage::presentation: return "presentation";
    case ConversationStage::objectionHandling: return "objectionHandling";
    case ConversationStage::closing: return "closing";
    case ConversationStage::followUp: return "followUp";
    }
    // Only a value outside the six enumerators reaches this discovery fallback.
    return "discovery";
}

}  // namespace velko
