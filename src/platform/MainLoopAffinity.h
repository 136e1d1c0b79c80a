#pragma once

#include <source_location>

#include "platform/MainLoop.h"

// VELKO_ASSERT_MAIN_LOOP(loop): aborts with a message naming the function when the calling thread
// is not `loop`'s (a MainLoop& or a MainLoop*; null means the process's main loop, and nothing is
// checked while none is installed). It guards state that has no lock because only the main loop
// touches it. The build defines VELKO_MAIN_LOOP_CHECKS in every build type but Release, so the
// checks run in CI's optimised build too; they cost one thread-id comparison.
#ifdef VELKO_MAIN_LOOP_CHECKS
#define VELKO_ASSERT_MAIN_LOOP(loop) ::velko::checkOnMainLoop((loop))
#else
#define VELKO_ASSERT_MAIN_LOOP(loop) static_cast<void>(0)
#endif

namespace velko {

// What the macro calls; kept in every build so that tests can show it firing.
void checkOnMainLoop(const MainLoop& loop,
                     std::source_location where = std::source_location::current());
void checkOnMainLoop(const MainLoop* loop,
                     std::source_location where = std::source_location::current());

}  // namespace velko
