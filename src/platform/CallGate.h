#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velko {

// The way an observer that other threads call is removed: close() stops new calls and waits
// until the calls already under way on other threads have returned, so that whatever the
// callback uses may die as soon as close() returns. A call under way on the closing thread itself
// is the callback ending its own registration, which must not wait for itself. No lock is held
// while the callback runs, so it may call back into whatever calls it; close it without holding a
// lock that the callback takes.
class CallGate {
public:
    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // Runs `call` unless the gate is closed.
    template <class Call>
    void run(Call&& call) {
        if (!enter()) return;
        const Leave leave{*this};
        std::forward<Call>(call)();
    }

    // Stops every later call and waits for those under way on other threads. Thread-safe;
    // closing again only waits again.
    void close();

private:
    struct Leave {
        CallGate& gate;
        ~Leave() { gate.leave(); }
    };

    bool enter();
    void leave();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::thread::id> running_;
    bool open_ = true;
};

}  // namespace velko
