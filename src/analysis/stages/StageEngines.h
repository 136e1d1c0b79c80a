#pragma once

#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionDetectionEngine.h"
#include "analysis/stages/ObjectionIntegrationManager.h"
#include "analysis/stages/SegmentSources.h"
#include "insight/AnalysisEngines.h"

namespace velko {
class ChromaDBManager;
}

namespace velko::stages {

// Answers the stage detector's similar-segment questions from the vector store.
class VectorStoreSimilarSegments final : public SimilarSegmentQuery {
public:
    explicit VectorStoreSimilarSegments(ChromaDBManager& store) : store_(store) {}
    std::vector<ConversationSegment> queryRelevantSegments(const std::string& query, int limit,
                                                           const TimeRange& range) override;

private:
    ChromaDBManager& store_;
};

// The stage and objection engines of one conversation memory. Main loop only, like the engines.
class StageEngines {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        NotificationCenter& notifications;
        ChromaDBManager& vectorStore;
        // The conversation memory's weighted retrieval.
        RecentSegmentSource recent;
    };

    explicit StageEngines(Dependencies dependencies);
    StageEngines(const StageEngines&) = delete;
    StageEngines& operator=(const StageEngines&) = delete;

    // Main thread. The user left: the engines hold nothing of their call, as when built, and
    // what was begun for it publishes nothing. The engines that follow the detector are reset
    // after this, so that they also drop what the detector's reset set off in them.
    void endAccount();

private:
    VectorStoreSimilarSegments similar_;

public:
    ConversationStageDetector stageDetector;
    ObjectionDetectionEngine objectionEngine;
    ObjectionIntegrationManager objectionIntegration;
};

}  // namespace velko::stages
