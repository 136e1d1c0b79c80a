#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/VelkoProcess.h"

// A run that waits on a program it started (velko, or its peer) has no figure when the program
// ends first or what it waits for does not come in time: a wait cut short is not a time, and a
// process that is gone uses no CPU. The benchmark says why instead, and exits with 1.
namespace velko::bench {

// Why a run has no figure.
class NoFigure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The velko to measure: VELKO_BENCH_VELKO, or the one built beside the benchmark (another build's,
// to compare two on one loaded machine).
inline const char* velkoExecutable() {
    const char* other = std::getenv("VELKO_BENCH_VELKO");
    return other && *other ? other : VELKO_EXECUTABLE;
}

// Throws NoFigure when `program` has ended before `awaited` (a noun: "its tray icon"): "velko
// exited with status 3 before its tray icon".
inline void throwIfEnded(test::VelkoProcess& program, const std::string& name,
                         const std::string& awaited) {
    if (const auto how = program.ended()) throw NoFigure(name + " " + *how + " before " + awaited);
}

// The NoFigure of a program still running after `limit` without `awaited`.
inline NoFigure timedOut(const std::string& name, const std::string& awaited,
                         std::chrono::milliseconds limit) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", double(limit.count()) / 1000);
    return NoFigure(name + " ran " + seconds + " s without " + awaited + " (the time-out)");
}

// Waits until `done()`, reading the program's output meanwhile, for up to `limit`; throws
// NoFigure when the program ends first or the time runs out.
template <typename Done>
void awaitWhileRunning(test::VelkoProcess& program, const std::string& name,
                       const std::string& awaited, std::chrono::milliseconds limit, Done done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        throwIfEnded(program, name, awaited);
        if (std::chrono::steady_clock::now() >= end) throw timedOut(name, awaited, limit);
        program.waitForLine("\x01", std::chrono::milliseconds(1));
    }
}

// Runs `part`, which prints its figures; when it fails (NoFigure, or a service of the benchmark's
// own that throws), prints "LABEL: no figure: why" in their place. Whether it had them.
template <typename Part>
bool figuresOf(const char* label, Part part) {
    try {
        part();
        return true;
    } catch (const std::exception& why) {
        std::printf("%s: no figure: %s\n", label, why.what());
        return false;
    }
}

}  // namespace velko::bench
