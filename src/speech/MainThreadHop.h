#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"

namespace velko {

// A callback for other threads (the recogniser's, the capture's): it hands its arguments to
// `handler` on `loop`, unless the owner of `lifetime` is gone by then. Made on the main thread.
template <class... Args, class Handler>
auto hopToMain(MainLoop& loop, const Lifetime& lifetime, Handler handler) {
    return [&loop, handler = lifetime.guard(std::move(handler))](Args... args) {
        loop.post([handler, args...]() mutable { handler(args...); });
    };
}

// As hopToMain, for a signal without arguments sent from every chunk of audio ("speech heard"):
// while one call waits in the loop's queue, further calls fold into it, so the main thread wakes
// once for a burst of them. The handler runs after the last call folded into it.
template <class Handler>
auto hopToMainFolded(MainLoop& loop, const Lifetime& lifetime, Handler handler) {
    auto queued = std::make_shared<std::atomic<bool>>(false);
    return [&loop, queued, handler = lifetime.guard(std::move(handler))] {
        if (queued->exchange(true)) return;
        loop.post([queued, handler]() mutable {
            queued->store(false);
            handler();
        });
    };
}

}  // namespace velko
