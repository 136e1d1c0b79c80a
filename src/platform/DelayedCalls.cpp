#include "platform/DelayedCalls.h"

#include "platform/MainLoopAffinity.h"

namespace velko {

void DelayedCalls::after(Duration delay, MainLoop::Task task) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    std::erase_if(calls_, [](const Call& call) { return !call.timer.isActive(); });
    auto held = std::make_shared<MainLoop::Task>(std::move(task));
    // The running call keeps itself alive, though it may cancel every call, its own included;
    // once it has run, what it captured goes.
    auto timer = loop_.scheduleOnce(delay, [weak = std::weak_ptr<MainLoop::Task>(held)] {
        if (const auto running = weak.lock()) {
            (*running)();
            *running = nullptr;
        }
    });
    calls_.push_back({std::move(timer), std::move(held)});
}

}  // namespace velko
