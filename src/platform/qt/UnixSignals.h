#pragma once

namespace velko {

// Turns SIGINT and SIGTERM into a clean quit of the Qt event loop: the handler only writes to a
// pipe, and the loop reads it, so no Qt call ever runs inside a signal handler.
class UnixSignals {
public:
    static void quitOnTermination();
};

}  // namespace velko
