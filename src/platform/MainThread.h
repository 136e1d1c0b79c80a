#pragma once

#include <functional>

#include "platform/MainLoop.h"

namespace velko {

// Runs `work` on the main thread and returns once it has run. On the main thread itself it runs
// inline: posting there and waiting would wait for ourselves.
void runOnMainAndWait(MainLoop& loop, const std::function<void()>& work);

}  // namespace velko
