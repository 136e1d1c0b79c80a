#include "platform/MainThread.h"

#include "platform/Future.h"

namespace velko {

void runOnMainAndWait(MainLoop& loop, const std::function<void()>& work,
                      const CancellationToken& token) {
    if (loop.isMainThread()) {
        work();
        return;
    }
    Promise<void> done;
    auto task = work;
    loop.post([done, task]() mutable { fulfil(done, task); });
    // No limit but the token: the main loop turns for as long as Velko runs.
    done.future().getWithin(Clock::system(), std::chrono::hours(24 * 365), token);
}

}  // namespace velko
