#pragma once

#include <string>
#include <vector>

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
// The stages that usually follow, most likely first.
std::vector<ConversationStage> nextStages(ConversationStage stage);
// All six, in declaration order: the order every per-stage score is built in.
const std::vector<ConversationStage>& allStages();
// The icon the stage logs show: 👋 🔍 📊 💭 🤝 📅.
std::string stageIcon(ConversationStage stage);
// What the stage is about: "Addressing concerns and resolving barriers", ….
std::string stageDescription(ConversationStage stage);

}  // namespace velko
