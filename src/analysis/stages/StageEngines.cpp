#include "analysis/stages/StageEngines.h"

#include "platform/TaskPool.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko::stages {
namespace {

class ChromaSimilarSegments final : public SimilarSegmentQuery {
public:
    std::vector<ConversationSegment> queryRelevantSegments(const std::string& query, int limit,
                                                           const TimeRange& range) override {
        return ChromaDBManager::shared().queryRelevantSegments(query, limit, range);
    }
};

}  // namespace

StageEngines& StageEngines::shared(RecentSegmentSource recent) {
    static auto* engines = [&] {
        auto& loop = MainLoop::main();
        auto* similar = new ChromaSimilarSegments;
        auto* detector = new ConversationStageDetector(
            {loop, TaskPool::shared(), NotificationCenter::defaultCenter(), *similar, recent});
        auto* objections = new ObjectionDetectionEngine({loop, *detector, recent});
        auto* integration = new ObjectionIntegrationManager(loop);
        return new StageEngines{*detector, *objections, *integration};
    }();
    return *engines;
}

AnalysisEngines& sharedAnalysisEngines(RecentSegmentSource recent) {
    static auto* engines = [&] {
        StageEngines& stages = StageEngines::shared(std::move(recent));
        const AnalysisEngines& neutral = AnalysisEngines::shared();
        return new AnalysisEngines{neutral.topics,         neutral.evolution,
                                   neutral.topicCoaching,  stages.stageDetector,
                                   stages.objectionEngine, neutral.screen,
                                   neutral.actions,        neutral.personalization};
    }();
    return *engines;
}

}  // namespace velko::stages
