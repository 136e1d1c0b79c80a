#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "llm/OpenAIError.h"
#include "llm/RequestThrottler.h"
#include "platform/Guarded.h"
#include "platform/TaskPool.h"

namespace velko::test {

// Callers that ask a throttler for permits on pool workers, as the questions do, and run their
// "request" until the test lets them finish. Events read "A granted" or "A: <failure>".
class ThrottleCallers {
public:
    ThrottleCallers(RequestThrottler& throttler, Clock& clock)
        : throttler_(throttler), clock_(clock) {}

    // With `hold`, the caller keeps its permit until finish(name); otherwise it ends at once.
    void ask(const std::string& name, RequestPriority priority, bool hold = true) {
        auto gate = std::make_shared<std::atomic<bool>>(!hold);
        gates_[name] = gate;
        done_.push_back(TaskPool::shared().run([this, name, priority, gate] {
            try {
                const ThrottlePermit permit = throttler_.acquirePermit(priority);
                record(name + " granted");
                const int now = ++running_;
                int seen = maxRunning_.load();
                while (seen < now && !maxRunning_.compare_exchange_weak(seen, now)) {
                }
                clock_.waitUntil(Clock::never(), [&gate] { return gate->load(); });
                --running_;
            } catch (const OpenAIError& error) {
                record(name + ": " + error.what());
            }
        }));
    }

    void finish(const std::string& name) {
        gates_.at(name)->store(true);
        Clock::wakeWaiters();
    }

    void finishAll() {
        for (auto& [name, gate] : gates_) gate->store(true);
        Clock::wakeWaiters();
    }

    // Waits for every caller to end (finish them, and expire the queued ones, first).
    void join() {
        for (const auto& done : done_) done.get();
    }

    std::vector<std::string> events() const { return events_.get(); }
    size_t granted() const {
        const auto all = events();
        return static_cast<size_t>(std::count_if(
            all.begin(), all.end(), [](const auto& event) { return event.ends_with(" granted"); }));
    }
    int maxRunning() const { return maxRunning_.load(); }

private:
    void record(std::string event) {
        events_.write([&](auto& events) { events.push_back(std::move(event)); });
    }

    RequestThrottler& throttler_;
    Clock& clock_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> gates_;
    std::vector<Future<void>> done_;
    Guarded<std::vector<std::string>> events_;
    std::atomic<int> running_{0};
    std::atomic<int> maxRunning_{0};
};

}  // namespace velko::test
