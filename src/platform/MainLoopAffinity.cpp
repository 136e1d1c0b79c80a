/*
 * Runtime thread checks behind the main-loop assertion macros: each compares the calling thread
 * with the loop's and, on a mismatch, prints the caller's function and source position to stderr
 * and aborts.
 */
#include "platform/MainLoopAffinity.h"

#include <cstdio>
#include <cstdlib>

namespace velko {

void checkOnMainLoop(const MainLoop& loop, std::source_location where) {
    if (loop.isMainThread()) return;
    // Straight to stderr: the log sink may itself be main-loop state.
    std::fprintf(stderr, "velko: %s belongs to the main loop but ran on another thread (%s:%u)\n",
                 where.function_name(), where.file_name(), static_cast<unsigned>(where.line()));
    // Aborts rather than throws, so the wrong-thread caller cannot catch the error and carry on
    // with unlocked state.
    std::abort();
}

// A null loop means the installed loop; with none installed, nothing is checked.
void checkOnMainLoop(const MainLoop* loop, std::source_location where) {
    if (!loop) loop = MainLoop::installed();
    if (loop) checkOnMainLoop(*loop, where);
}

void checkOffMainLoop(const MainLoop& loop, std::source_location where) {
    if (!loop.isMainThread()) return;
    std::fprintf(stderr, "velko: %s blocks and must not run on the main loop (%s:%u)\n",
                 where.function_name(), where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

}  // namespace velko
