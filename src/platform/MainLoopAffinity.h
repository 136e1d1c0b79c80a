#pragma once

#include <source_location>

#include "platform/MainLoop.h"

// VELKO_ASSERT_MAIN_LOOP(loop): aborts with a message naming the function when the calling thread
// is not `loop`'s (a MainLoop& or a MainLoop*; null means the process's main loop, and nothing is
// checked while none is installed). It guards state that has no lock because only the main loop
// touches it. The build defines VELKO_MAIN_LOOP_CHECKS in every build type but Release, so the
// checks run in CI's optimised build too; they cost one thread-id comparison.
//
// VELKO_ASSERT_OFF_MAIN_LOOP(loop): the opposite, for calls that may block for seconds (a key
// store that does not answer): aborts when the calling thread is `loop`'s (a MainLoop&).
#ifdef VELKO_MAIN_LOOP_CHECKS
#define VELKO_ASSERT_MAIN_LOOP(loop) ::velko::checkOnMainLoop((loop))
#define VELKO_ASSERT_OFF_MAIN_LOOP(loop) ::velko::checkOffMainLoop((loop))
#else
#define VELKO_ASSERT_MAIN_LOOP(loop) static_cast<void>(0)
#define VELKO_ASSERT_OFF_MAIN_LOOP(loop) static_cast<void>(0)
#endif

namespace velko {

// What the macro calls; kept in every build so that tests can show it firing.
void checkOnMainLoop(const MainLoop& loop,
                     std::source_location where = std::source_location::current());
void checkOnMainLoop(const MainLoop* loop,
                     std::source_location where = std::source_location::current());
void checkOffMainLoop(const MainLoop& loop,
                      std::source_location where = std::source_location::current());

}  // namespace velko
