#include "platform/DelayedCalls.h"

#include "platform/MainLoopAffinity.h"

namespace velko {

void DelayedCalls::after(Duration delay, MainLoop::Task task) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    std::erase_if(timers_, [](const TimerHandle& timer) { return !timer.isActive(); });
    timers_.push_back(loop_.scheduleOnce(delay, std::move(task)));
}

}  // namespace velko
