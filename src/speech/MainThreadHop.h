#pragma once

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

}  // namespace velko
