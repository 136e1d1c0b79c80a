#pragma once

#include <functional>

#include "platform/Cancellation.h"
#include "platform/MainLoop.h"

namespace velko {

// Runs `work` on the main thread and returns once it has run. On the main thread itself it runs
// inline: posting there and waiting would wait for ourselves.
void runOnMainAndWait(MainLoop& loop, const std::function<void()>& work);
// The same, given up when `token` is cancelled first (CancelledError): for workers that an owner
// on the main thread cancels and waits for. The work may still run later, so it must guard
// whatever it touches.
void runOnMainAndWait(MainLoop& loop, const std::function<void()>& work,
                      const CancellationToken& token);

}  // namespace velko
