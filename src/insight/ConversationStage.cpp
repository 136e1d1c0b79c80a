#include "insight/ConversationStage.h"

namespace velko {

std::string displayName(ConversationStage stage) {
    switch (stage) {
    case ConversationStage::introduction: return "Introduction";
    case ConversationStage::discovery: return "Discovery";
    case ConversationStage::presentation: return "Presentation";
    case ConversationStage::objectionHandling: return "Addressing Concerns";
    case ConversationStage::closing: return "Closing";
    case ConversationStage::followUp: return "Follow-up";
    }
    return "Discovery";
}

std::string stageIcon(ConversationStage stage) {
    switch (stage) {
    case ConversationStage::introduction: return "👋";
    case ConversationStage::discovery: return "🔍";
    case ConversationStage::presentation: return "📊";
    case ConversationStage::objectionHandling: return "💭";
    case ConversationStage::closing: return "🤝";
    case ConversationStage::followUp: return "📅";
    }
    return "🔍";
}

}  // namespace velko
