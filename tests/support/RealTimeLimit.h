#pragma once

#include "platform/RealTimeLimit.h"

namespace velko::test {

// The tests' name for it; it lives beside the manual main loop, whose waits it stretches too.
using velko::realTimeLimit;

}  // namespace velko::test
