#include "analysis/stages/StageEngines.h"
#include "llm/OpenAIManager.h"
#include "llm/PipelineTiming.h"
#include "memory/ChromaSegmentStorage.h"
#include "memory/ConversationContextStore.h"
#include "memory/analysis/EnhancedSummaryGenerator.h"
#include "memory/analysis/IntelligenceOrchestrator.h"

namespace velko {
namespace {

// The engines with the real stage and objection engines; they read this store's weighted
// segments, looked up when they first need them.
AnalysisEngines& engines() {
    return stages::sharedAnalysisEngines(
        [] { return ConversationContextStore::shared().getTemporallyWeightedSegments(); });
}

ConversationContextStore::Summarize makeEnhancedSummary(ConversationContextStore& store) {
    auto& loop = MainLoop::main();
    auto* orchestrator = new IntelligenceOrchestrator(
        engines(), ContextCacheManager::shared(), PipelineTiming::none(),
        NotificationCenter::defaultCenter(), loop.clock());
    auto* generator = new EnhancedSummaryGenerator(
        store, *orchestrator, engines(), OpenAIManager::shared(), loop, TaskPool::shared());
    return [generator](const ConversationContextStore::Segments& segments) {
        return generator->generateEnhancedSummary(segments);
    };
}

}  // namespace

// Never destroyed, like the vector store and the engines it calls. The vector store's client is
// looked up lazily: it asks this store for its session. The language-model questions find their
// conversation context through its fast retrieval from now on.
ConversationContextStore& ConversationContextStore::shared() {
    static auto* store = [] {
        auto* storage = new ChromaSegmentStorage(
            []() -> ChromaDBManager& { return ChromaDBManager::shared(); });
        auto* created = new ConversationContextStore(
            Dependencies{MainLoop::main(), TaskPool::shared(), CurrentUserProvider::shared(),
                         *storage, ParticipantManager::shared(), engines(),
                         ContextCacheManager::shared(), RequestDeduplicationCache::shared(),
                         NotificationCenter::defaultCenter(), makeEnhancedSummary});
        ConversationSessionSource::installShared(*created);
        ContextSegmentSource::install(&created->fastContextRetrieval());
        return created;
    }();
    return *store;
}

}  // namespace velko
