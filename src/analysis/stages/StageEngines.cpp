#include "analysis/stages/StageEngines.h"

#include "platform/TaskPool.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko::stages {

std::vector<ConversationSegment> VectorStoreSimilarSegments::queryRelevantSegments(
    const std::string& query, int limit, const TimeRange& range) {
    return store_.queryRelevantSegments(query, limit, range);
}

StageEngines::StageEngines(Dependencies deps)
    : similar_(deps.vectorStore),
      stageDetector({deps.loop, deps.pool, deps.notifications, similar_, deps.recent}),
      objectionEngine({deps.loop, stageDetector, deps.recent}),
      objectionIntegration({deps.loop, deps.notifications, objectionEngine.currentObjection}) {}

void StageEngines::endAccount() {
    // Listening has ended by now, which switched the objection actions off; once more does no
    // harm, and holds whatever the order.
    objectionIntegration.stopObjectionIntegration();
    objectionEngine.endAccount();
    stageDetector.endAccount();
}

}  // namespace velko::stages
