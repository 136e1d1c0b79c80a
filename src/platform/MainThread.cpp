#include "platform/MainThread.h"

#include "platform/Future.h"

namespace velko {

void runOnMainAndWait(MainLoop& loop, const std::function<void()>& work) {
    if (loop.isMainThread()) {
        work();
        return;
    }
    Promise<void> done;
    auto task = work;
    loop.post([done, task]() mutable { fulfil(done, task); });
    done.future().get();
}

}  // namespace velko
