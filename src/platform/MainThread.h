#pragma once

#include <functional>

#include "platform/Cancellation.h"
#include "platform/MainLoop.h"

namespace velko {

// Runs `work` on the main thread and returns once it has run; on the main thread itself, inline
// (posting there and waiting would wait for ourselves). Given up when `token` is cancelled first
// (CancelledError): a worker that waits for the main thread needs a token that its owner on the
// main thread cancels before it waits for the worker, else the two wait for each other. The work
// may still run later, so it must guard whatever it touches.
void runOnMainAndWait(MainLoop& loop, const std::function<void()>& work,
                      const CancellationToken& token);

}  // namespace velko
