#pragma once

#include <string>
#include <vector>

#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionRules.h"
#include "analysis/stages/SegmentSources.h"
#include "insight/AnalysisEngines.h"
#include "platform/Generation.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"

namespace velko::stages {

enum class ObjectionResponseType {
    valueReinforcement,
    urgencyCreation,
    differentiation,
    processGuidance,
    needDevelopment,
    credibilityBuilding,
    empathyAndReassurance,
};

// The response type that answers an objection type.
ObjectionResponseType responseTypeOf(ObjectionType type);

struct ObjectionResponse {
    DetectedObjection objection;
    std::string responseText;
    ObjectionResponseType responseType = ObjectionResponseType::empathyAndReassurance;
    float confidence = 0.8F;
    std::vector<std::string> contextReferences;
    WallTime timestamp;
};

struct ObjectionDetectionResult {
    std::vector<DetectedObjection> objections;  // strongest first
    std::vector<ObjectionResponse> responses;   // for the first two
    Duration elapsed{};
};

// Finds the objections the other side raises, suggests responses for the strongest two and keeps
// the latest one and a short history as published state. Every call answers for the text it is
// given; an objection becomes the published current one at most once every 10 s.
//
// Threads: detectObjections may run on any thread; the published state changes on the main thread,
// from a worker after the call has returned. Destroy it on the main thread.
class ObjectionDetectionEngine final : public velko::ObjectionDetectionEngine {
public:
    struct Dependencies {
        MainLoop& loop;
        ConversationStageDetector& stageDetector;
        RecentSegmentSource recent;
    };

    static constexpr Duration objectionCooldown = std::chrono::seconds(10);
    static constexpr std::size_t historyLimit = 50;

    explicit ObjectionDetectionEngine(Dependencies deps);

    ObjectionDetectionResult detect(const std::string& text,
                                    const std::vector<ConversationSegment>& context);
    ObjectionDetection detectObjections(const std::string& text,
                                        const std::vector<ConversationSegment>& context) override;
    // Main thread. The user left: the published state is as the engine was built (the cooldown
    // with it), and no detection begun before announces its objection.
    void endAccount();

    // Per user: endAccount sets each back to its value at build.
    Published<std::optional<DetectedObjection>> currentObjection;
    Published<bool> isDetectingObjections;
    Published<std::vector<DetectedObjection>> objectionHistory;
    Published<WallTime> lastObjectionTime;  // the distant past (1970) until the first

private:
    std::vector<DetectedObjection> detectPatternObjections(const std::string& text,
                                                           const ObjectionStamp& stamp);
    void updateCurrentObjection(const DetectedObjection& objection);

    Dependencies deps_;
    // Moves on when the user leaves: a detection begun before announces nothing.
    Generation account_;
    Lifetime lifetime_;
};

}  // namespace velko::stages
