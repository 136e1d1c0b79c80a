#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/FakeHttpServer.h"

namespace velko::test {

// A server that has stopped answering: every request it gets, on any path, waits unanswered
// until the server goes (a client that hangs up leaves its request waiting too).
class StalledServer {
public:
    StalledServer() {
        server.onPrefix("*", "/", [state = state_](const RecordedRequest&) {
            std::unique_lock lock(state->mutex);
            ++state->arrived;
            state->changed.wait(lock, [&] { return state->released; });
            return CannedResponse::json("{}", 503);
        });
    }
    ~StalledServer() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }
    StalledServer(const StalledServer&) = delete;
    StalledServer& operator=(const StalledServer&) = delete;

    bool hasRequest() const {
        std::lock_guard lock(state_->mutex);
        return state_->arrived > 0;
    }

    FakeHttpServer server;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velko::test
