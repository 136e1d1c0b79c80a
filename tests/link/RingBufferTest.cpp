/*
 * Table-driven checks of RingBuffer: readLatest returns the most recent value written since the
 * last read or clear, or nothing, and a capacity of 0 still keeps one slot. A second check has
 * four threads write to a one-slot buffer and expects a single newest value. Then
 * RequestThrottlingSystem is driven by a VirtualClock to show it admits twenty requests in any
 * sliding minute and that refused requests do not count.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "link/RequestThrottlingSystem.h"
#include "link/RingBuffer.h"
#include "platform/VirtualClock.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// One step on a buffer: a write of a letter, a read expecting a letter or nothing ("-"), or a
// clear ("C").
struct RingCase {
    size_t capacity;
    // Steps are split at whitespace; substr(2) takes the letter after "w:" or "r:".
    std::string steps;  // "w:a" writes a, "r:a" reads a, "r:-" reads nothing, "C" clears
};

TEST(RingBuffer, ReadsOnlyTheNewestSinceTheLastReadOrClear) {
    const std::vector<RingCase> cases{
        {1, "r:- w:a r:a r:-"},
        {1, "w:a w:b w:c r:c r:-"},
        {3, "w:a w:b w:c w:d r:d r:-"},
        {3, "w:a w:b r:b w:c r:c"},
        {3, "w:a w:b C r:-"},
        {3, "w:a w:b w:c w:d w:e w:f w:g r:g r:- w:h r:h"},
        {0, "w:a w:b r:b"},  // at least one slot
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + ": " + c.steps);
        RingBuffer<std::string> buffer(c.capacity);
        std::istringstream steps(c.steps);
        for (std::string step; steps >> step;) {
            if (step == "C") {
                buffer.clear();
            } else if (step[0] == 'w') {
                buffer.write(step.substr(2));
            } else if (step.substr(2) == "-") {
                EXPECT_EQ(buffer.readLatest(), std::nullopt) << step;
            } else {
                EXPECT_EQ(buffer.readLatest(), step.substr(2)) << step;
            }
        }
    }
}

TEST(RingBuffer, ConcurrentWritersLeaveOneNewestValue) {
    RingBuffer<int> buffer(1);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&buffer, w] {
            for (int i = 0; i < 1000; ++i) buffer.write(w * 1000 + i);
        });
    }
    for (auto& writer : writers) writer.join();
    const auto newest = buffer.readLatest();
    ASSERT_TRUE(newest);
    // The last write in time is some writer's final one, w * 1000 + 999, so the newest value ends
    // in 999 whichever writer finished last, for example 2999.
    EXPECT_EQ(*newest % 1000, 999);
    // A read consumes the value, so a second read finds nothing.
    EXPECT_EQ(buffer.readLatest(), std::nullopt);
}

// Reports false unless canMakeRequest calls back before it returns.
bool ask(RequestThrottlingSystem& throttler) {
    bool admitted = false;
    throttler.canMakeRequest([&](bool answer) { admitted = answer; });
    return admitted;
}

// Requests at the given seconds after the start, and whether each is admitted.
TEST(RequestThrottlingSystem, AdmitsTwentyInAnySlidingMinute) {
    struct Case {
        const char* name;
        std::vector<double> at;
        std::vector<bool> admitted;
    };
    // Twenty requests at second 0 fill the window before each case's extra ones.
    std::vector<double> twentyAtZero(20, 0.0);
    const auto plus = [&](std::vector<double> more) {
        auto times = twentyAtZero;
        times.insert(times.end(), more.begin(), more.end());
        return times;
    };
    const auto answers = [](std::vector<bool> tail) {
        std::vector<bool> all(20, true);
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::vector<Case> cases{
        {"the 21st within the minute", plus({59.9}), answers({false})},
        {"exactly 60 s later the first no longer counts", plus({60.0}), answers({true})},
        {"a refusal does not extend the wait", plus({30, 59.999, 60.0}),
         answers({false, false, true})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        RequestThrottlingSystem throttler(clock);
        const TimePoint start = clock.now();
        std::vector<bool> got;
        for (const double at : c.at) {
            // Advances by the difference from now, so each request happens at its absolute time
            // after start.
            clock.advance(start + seconds(at) - clock.now());
            got.push_back(ask(throttler));
        }
        EXPECT_EQ(got, c.admitted);
    }
}

}  // namespace
}  // namespace velko
