#pragma once

#include <string>
#include <vector>

#include "insight/ConversationStage.h"
#include "platform/Clock.h"

namespace velko {

enum class ObjectionType { price, timing, competition, authority, need, trust, concern };

// The case name: "price", "timing", ….
std::string caseName(ObjectionType type);
// What people and the log read: "Price/Budget", "Timing", "Competition", ….
std::string displayName(ObjectionType type);

// One objection the objection engine heard.
struct DetectedObjection {
    ObjectionType type = ObjectionType::concern;
    float confidence = 0;  // 0 … 1
    std::string triggerText;
    std::vector<std::string> keywords;
    std::string detectionMethod;
    WallTime timestamp;
    ConversationStage conversationStage = ConversationStage::discovery;

    bool operator==(const DetectedObjection&) const = default;
};

// The objections of one detection, with the engine's response suggestion for each.
struct ObjectionDetection {
    std::vector<DetectedObjection> objections;
    std::vector<std::string> responses;
};

// A move from one stage to another.
struct StageTransition {
    enum class TransitionTrigger {
        automaticDetection,
        manualOverride,
        patternLearning,
        contextualClue
    };

    ConversationStage from = ConversationStage::discovery;
    ConversationStage to = ConversationStage::discovery;
    WallTime timestamp;
    float confidence = 0;  // of the detection that caused the move
    TransitionTrigger trigger = TransitionTrigger::automaticDetection;
};

// What the stage engine made of the recent conversation.
struct StageDetection {
    ConversationStage stage = ConversationStage::discovery;
    float confidence = 0;  // 0 … 1
    std::string reasoning;
    std::vector<ConversationStage> likelyNextStages;
    Duration processingTime{};
};

}  // namespace velko
