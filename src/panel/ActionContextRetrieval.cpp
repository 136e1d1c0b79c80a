/*
 * Fetches a clicked action's context on a pool worker and hands the segments back on the main
 * loop, keeping timing statistics. retrieveContextForAction counts the request and queues a job
 * that holds only the source, the loop's clock and copies of its arguments. The job turns a thrown
 * std::exception into an error string inside Outcome. The continuation runs on the loop behind
 * lifetime_'s guard and calls finish, which records the time, logs and hands the segments to
 * `done`. The destructor waits on the fetches still running.
 */
#include "panel/ActionContextRetrieval.h"

#include <cstdio>
#include <numeric>

#include "platform/Log.h"

namespace velko {
namespace {

// Rounds to whole milliseconds: 0.5004 s gives "500".
std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", seconds * 1000);
    return text;
}

}  // namespace

ActionContextRetrieval::ActionContextRetrieval(MainLoop& loop, TaskPool& pool,
                                               ActionContextSource& source)
    : loop_(loop), pool_(pool), source_(source) {}

ActionContextRetrieval::~ActionContextRetrieval() {
    fetches_.waitUntilDone();
}

void ActionContextRetrieval::retrieveContextForAction(std::string query, std::size_t limit,
                                                      bool semanticMode,
                                                      std::function<void(Segments)> done) {
    // The count goes up when a request is made, not when it completes, so the every-tenth log
    // below follows requests made.
    ++totalContextRequests_;
    // The job captures neither `this` nor `done`, only the source, the clock and copies of its
    // arguments, because it runs off the main thread.
    auto work = [&source = source_, &clock = loop_.clock(), query = std::move(query), limit,
                 semanticMode] {
        const TimePoint start = clock.now();
        Outcome outcome;
        try {
            outcome.segments = semanticMode ? source.recentContextSegments(limit)
                                            : source.fastContext(query, limit);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        // The elapsed time is measured even when the fetch threw, so failed fetches also enter the
        // statistics.
        outcome.elapsed = clock.now() - start;
        return outcome;
    };
    fetches_.run(pool_, std::move(work), TaskPriority::userInitiated)
        .then(loop_, lifetime_.guard([this, semanticMode,
                                      done = std::move(done)](const Future<Outcome>& future) {
            finish(future.result(), semanticMode, done);
        }));
}

void ActionContextRetrieval::finish(const Outcome& outcome, bool semanticMode,
                                    const std::function<void(Segments)>& done) {
    const double elapsed = toSeconds(outcome.elapsed);
    trackContextRetrievalPerformance(elapsed);
    if (!outcome.error.empty()) {
        Log::line("❌", "FAST CONTEXT",
                  "Failed in " + milliseconds(elapsed) + "ms: " + outcome.error);
        // On failure `done` still runs, with an empty list.
        done({});
        return;
    }
    const std::string count = std::to_string(outcome.segments.size());
    if (semanticMode) {
        Log::line("🧠", "SEMANTIC CONTEXT",
                  "Retrieved " + count + " contextually relevant segments");
    } else {
        Log::line("⚡", "FAST CONTEXT", "Retrieved " + count + " segments");
    }
    // On success two lines are logged: the mode line above and this timed one.
    Log::line("⚡", "FAST CONTEXT",
              "Retrieved " + count + " segments in " + milliseconds(elapsed) + "ms");
    done(outcome.segments);
}

void ActionContextRetrieval::trackContextRetrievalPerformance(double seconds) {
    lastRetrievalTime_ = seconds;
    contextRetrievalTimes_.push_back(seconds);
    // The window keeps the latest 100 times, so the 101st drops the oldest. The average covers
    // only the times held: 0.2 s and 0.4 s give 0.3 s. The push comes first, so the divisor is
    // never zero.
    if (contextRetrievalTimes_.size() > timingWindow) contextRetrievalTimes_.pop_front();
    averageRetrievalTime_ =
        std::accumulate(contextRetrievalTimes_.begin(), contextRetrievalTimes_.end(), 0.0) /
        static_cast<double>(contextRetrievalTimes_.size());
    // Strictly greater: a fetch of exactly 0.5 s is not reported.
    if (seconds > slowRetrievalSeconds) {
        Log::line("⚠️", "PERFORMANCE",
                  "Context retrieval exceeded 500ms: " + milliseconds(seconds) + "ms");
    }
    // The average is logged whenever the request count is a multiple of 10, including 0 when this
    // is called before any request.
    if (totalContextRequests_ % 10 == 0) {
        Log::line(
            "📊", "PERFORMANCE",
            "Avg retrieval time: " + milliseconds(averageRetrievalTime_) + "ms (last 10 requests)");
    }
}

}  // namespace velko
