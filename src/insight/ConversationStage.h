#pragma once

#include <string>

namespace velko {

// Where a sales conversation stands. The order is the stage engine's and the panels'.
enum class ConversationStage {
    introduction,
    discovery,
    presentation,
    objectionHandling,
    closing,
    followUp,
};

// "Introduction", "Discovery", "Presentation", "Addressing Concerns", "Closing", "Follow-up".
std::string displayName(ConversationStage stage);
// The case name, as logs and cache records write it: "objectionHandling", "followUp", ….
std::string caseName(ConversationStage stage);
// The icon the stage logs show: 👋 🔍 📊 💭 🤝 📅.
std::string stageIcon(ConversationStage stage);

}  // namespace velko
