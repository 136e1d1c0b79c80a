/*
 * Supplies shared do-nothing implementations of the context segment source and the pipeline
 * timing. The source returns no segments for any question, and the timing ignores every start and
 * end.
 */
#include "llm/QuestionServices.h"

namespace velko {
namespace {

class NoConversationMemory final : public ContextSegmentSource {
public:
    std::vector<ConversationSegment> getFastContext(const std::string&, int) override { return {}; }
};

class NoPerformanceMonitor final : public PipelineTiming {
public:
    void startTiming(std::string_view, const std::string&) override {}
    void endTiming(std::string_view, const std::string&) override {}
};

}  // namespace

ContextSegmentSource& ContextSegmentSource::none() {
    // A function-local static is built once, on first call, with thread-safe initialisation, and
    // lives until program end, so the returned reference stays valid.
    static NoConversationMemory source;
    return source;
}

PipelineTiming& PipelineTiming::none() {
    static NoPerformanceMonitor timing;
    return timing;
}

}  // namespace velko
