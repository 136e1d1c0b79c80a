#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coaching/EnhancedActionContext.h"
#include "insight/AnalysisEngines.h"
#include "platform/Clock.h"
#include "platform/Generation.h"

namespace velko::coaching {

// Asks the analysis engines about a short run of segments and shapes their answers into one
// EnhancedActionContext. The periodic actions and a click may ask for the same segments moments
// apart, so the last context is handed out again for 6 s while the segments stay the same.
//
// Threads: any; several gatherings may run at once (the later store wins).
class EnhancedContextGatherer final : public EnhancedContextSource {
public:
    struct Engines {
        ObjectionDetectionEngine& objections;
        TopicEntityExtractor& topics;
        ConversationStageDetector& stages;
        // Named in full: within this namespace the bare name is the engine class itself.
        velko::CoachingPersonalizationEngine& personalization;
        MultiModalContextIntegrator& screen;
    };

    static constexpr Duration contextCacheTTL = std::chrono::seconds(6);
    // Segments younger than this count apart in the key, so a segment ageing past it refreshes.
    static constexpr Duration youngSegmentAge = std::chrono::seconds(30);

    EnhancedContextGatherer(Engines engines, Clock& clock);

    EnhancedActionContext gatherEnhancedContext(
        const std::vector<ConversationSegment>& segments) override;
    // The user left: their last context is not handed out again, nor kept when a gathering
    // begun before ends.
    void endAccount();

    // Who is talking and what was said, for the coaching profile; none without a profile.
    std::optional<PersonalizationContext> buildPersonalizationContext(
        const std::vector<ConversationSegment>& segments) const;
    // "Stage: <display name> - Focus: <what the stage is about>".
    static std::string buildStageSpecificContext(ConversationStage stage);
    // Changes with any added, removed or edited segment and when one crosses 30 s of age.
    std::string contextKey(const std::vector<ConversationSegment>& segments) const;

private:
    struct Reuse {
        std::optional<EnhancedActionContext> context;
        std::optional<std::string> key;
        TimePoint timestamp{};
    };

    std::optional<EnhancedActionContext> reusable(const std::string& key);
    EnhancedActionContext gather(const std::vector<ConversationSegment>& segments);
    void topicsAndEntities(const std::string& text, EnhancedActionContext& context);

    Engines engines_;
    Clock& clock_;
    std::mutex reuseMutex_;
    Reuse reuse_;
    // Moves on under the lock when the user leaves, so that a gathering begun before keeps
    // nothing.
    Generation account_;
};

}  // namespace velko::coaching
