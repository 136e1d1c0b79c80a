#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionDetectionEngine.h"
#include "platform/Guarded.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "support/LogCapture.h"
#include "support/WorkGate.h"
#include "vectorstore/RelevanceQuery.h"

namespace velko::test {

// The vector store's relevance search over what a test stored, in the order stored, through the
// store's own text search.
class StoredSimilarSegments final : public SimilarSegmentQuery {
public:
    std::vector<ConversationSegment> queryRelevantSegments(const std::string& query, int limit,
                                                           const TimeRange& range) override {
        queries.write([&](auto& all) { all.push_back(query); });
        if (fails) throw std::runtime_error("vector store unreachable");
        return performTextSearch(query, stored.get(), static_cast<std::size_t>(limit), range);
    }

    Guarded<std::vector<ConversationSegment>> stored;
    Guarded<std::vector<std::string>> queries;  // every query text, in order
    std::atomic<bool> fails{false};
};

// The conversation memory's weighted segments as a test sets them; fails like the memory does
// when nobody is signed in.
class RecentSegments {
public:
    std::vector<ConversationSegment> operator()() {
        ++calls;
        if (fails) throw std::runtime_error("No authenticated user");
        auto answer = segments.get();
        if (WorkGate* gate = holdNext.exchange(nullptr)) gate->pass();
        return answer;
    }

    Guarded<std::vector<ConversationSegment>> segments;
    std::atomic<bool> fails{false};
    std::atomic<int> calls{0};
    // When set, the next call reads its answer and then waits at this gate.
    std::atomic<WorkGate*> holdNext{nullptr};
};

// A detector and an objection engine on a virtual clock.
class StageFixture {
public:
    ConversationSegment segment(const std::string& text, std::chrono::seconds ago = {},
                                std::optional<std::string> speaker = std::nullopt) {
        return {"id-" + std::to_string(nextId++), text, std::move(speaker),
                loop.clock().wallNow() - ago,     {},   std::nullopt};
    }
    std::vector<ConversationSegment> segments(const std::vector<std::string>& texts) {
        std::vector<ConversationSegment> made;
        for (const auto& text : texts) made.push_back(segment(text));
        return made;
    }

    LogCapture log;
    ManualMainLoop loop;
    TaskPool pool{4};
    NotificationCenter notifications;
    StoredSimilarSegments similar;
    RecentSegments recent;
    stages::ConversationStageDetector detector{
        {loop, pool, notifications, similar, [this] { return recent(); }}};
    stages::ObjectionDetectionEngine objections{{loop, detector, [this] { return recent(); }}};
    int nextId = 0;
};

}  // namespace velko::test
