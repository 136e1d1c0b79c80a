#pragma once

#include <chrono>

namespace velko {

// A limit on a real-time wait of a test for something our own instrumented code does (a velko
// process starting, Qt handling an event, a worker answering the manual main loop). It is a safety
// net, not what a test checks: a sanitizer build runs that code several times slower, so
// scripts/test stretches every such limit by VELKO_TEST_TIME_SCALE (a whole number, 1 when unset)
// there. Waits for programs that are not ours (ChromaDB, PulseAudio) keep their limits.
std::chrono::milliseconds realTimeLimit(std::chrono::milliseconds limit);

}  // namespace velko
