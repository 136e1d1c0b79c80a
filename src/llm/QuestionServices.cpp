#include "llm/QuestionServices.h"

#include <atomic>

namespace velko {
namespace {

class NoConversationMemory final : public ContextSegmentSource {
public:
    std::vector<ConversationSegment> getFastContext(const std::string&, int) override { return {}; }
};

std::atomic<ContextSegmentSource*> installedSource{nullptr};

class InstalledConversationMemory final : public ContextSegmentSource {
public:
    std::vector<ConversationSegment> getFastContext(const std::string& query,
                                                    int maxCount) override {
        auto* source = installedSource.load();
        return source ? source->getFastContext(query, maxCount)
                      : std::vector<ConversationSegment>{};
    }
};

class NoPerformanceMonitor final : public PipelineTiming {
public:
    void startTiming(std::string_view, const std::string&) override {}
    void endTiming(std::string_view, const std::string&) override {}
};

}  // namespace

ContextSegmentSource& ContextSegmentSource::none() {
    static NoConversationMemory source;
    return source;
}

ContextSegmentSource& ContextSegmentSource::installed() {
    static InstalledConversationMemory source;
    return source;
}

void ContextSegmentSource::install(ContextSegmentSource* source) {
    installedSource.store(source);
}

PipelineTiming& PipelineTiming::none() {
    static NoPerformanceMonitor timing;
    return timing;
}

QuestionServices QuestionServices::shared() {
    return {CurrentUserProvider::shared(), UserCostTracker::shared(),
            APICallSessionTracker::shared(), ContextSegmentSource::installed(),
            PipelineTiming::none()};
}

}  // namespace velko
