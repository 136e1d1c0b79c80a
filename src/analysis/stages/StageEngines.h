#pragma once

#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionDetectionEngine.h"
#include "analysis/stages/ObjectionIntegrationManager.h"
#include "analysis/stages/SegmentSources.h"
#include "insight/AnalysisEngines.h"

namespace velko::stages {

// The stage and objection engines of the process, on the main loop, the shared pool, the default
// notification centre and the shared vector store. Created on first use, never destroyed.
// `recent` is the conversation memory's weighted retrieval; only the first call's counts.
struct StageEngines {
    ConversationStageDetector& stageDetector;
    ObjectionDetectionEngine& objectionEngine;
    ObjectionIntegrationManager& objectionIntegration;

    static StageEngines& shared(RecentSegmentSource recent);
};

// The process's analysis engines with the real stage detector and objection engine in place of
// the neutral stand-ins.
AnalysisEngines& sharedAnalysisEngines(RecentSegmentSource recent);

}  // namespace velko::stages
