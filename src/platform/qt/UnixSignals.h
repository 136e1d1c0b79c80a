#pragma once

#include <filesystem>
#include <functional>

namespace velko {

// Turns SIGINT and SIGTERM into a call of `shutDown` on the Qt event loop, and SIGUSR1 into a
// call of `describe`: the handler only writes the signal's number to a pipe, and the loop reads
// it, so no Qt call ever runs inside a signal handler. A second termination signal, or any once
// the main loop has returned, ends the process at once from the handler itself: whoever sends it
// wants it gone, and nothing else may be waited for.
class UnixSignals {
public:
    static void onTermination(std::function<void()> shutDown, std::function<void()> describe = {});
    // The signals' earlier handling back, and no call any more: for a test that took the road
    // and must leave its process as it found it.
    static void stopWatching();
    // From now on a termination signal ends the process at once (the main loop no longer reads
    // the pipe).
    static void endAtNextSignal();
    // Removed by an ending at once, which runs no destructor: the instance's socket.
    static void removeAtForcedEnd(const std::filesystem::path& file);
};

}  // namespace velko
