#pragma once

#include <functional>

namespace velko {

// Turns SIGINT and SIGTERM into a call of `shutDown` on the Qt event loop, and SIGUSR1 into a
// call of `describe`: the handler only writes the signal's number to a pipe, and the loop reads
// it, so no Qt call ever runs inside a signal handler. A second termination signal while the
// shut-down runs quits the loop at once.
class UnixSignals {
public:
    static void onTermination(std::function<void()> shutDown, std::function<void()> describe = {});
};

}  // namespace velko
