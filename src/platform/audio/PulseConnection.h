#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_context;
struct pa_threaded_mainloop;

namespace velko {

// A playback stream of the sound server (a sink input): who plays, and where.
struct PlaybackStream {
    uint32_t index = 0;
    std::string applicationName;  // application.name
    std::string binary;           // application.process.binary
    uint32_t sink = 0;
};

// One connection to the sound server on libpulse's threaded main loop, which runs the server's
// callbacks on its own thread.
//
// Threads: the blocking queries may be called from any thread except the loop's own. Code on the
// loop's thread (stream and subscription callbacks) runs with the loop locked; other threads take
// the lock with Lock while they touch streams.
class PulseConnection {
public:
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Connects (to PULSE_SERVER, or the user's server); throws AudioCaptureError
    // (deviceNotAvailable) when no server answers.
    explicit PulseConnection(const std::string& clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // An output of the server and the source that records what it plays.
    struct Sink {
        uint32_t index = 0;
        std::string monitor;  // empty when there is no such output
    };

    std::vector<PlaybackStream> playbackStreams();
    Sink defaultSink();
    std::vector<Sink> sinks();
    std::string defaultSource();
    // Whether the source of that name exists and records what a sound device picks up, rather
    // than what an output plays (a monitor).
    bool isCaptureSource(const std::string& name);
    // The descriptions of every sink and source, in the server's order.
    std::vector<std::string> deviceDescriptions();

    // Calls `onEvent` on the loop's thread, loop locked, whenever a playback stream appears
    // (true) or goes (false), with its index. Replaces an earlier handler.
    void watchPlaybackStreams(std::function<void(uint32_t index, bool added)> onEvent);
    // Ends the watch; call with the loop locked.
    void stopWatchingPlaybackStreams();
    // Looks one playback stream up without blocking; `onFound` runs on the loop's thread.
    // Call with the loop locked.
    void lookUpPlaybackStream(uint32_t index, std::function<void(const PlaybackStream&)> onFound);
    // Looks up the monitor source of the output `sink` the same way.
    void lookUpSinkMonitor(uint32_t sink, std::function<void(const std::string&)> onFound);

    // Calls `onLost` once, on the loop's thread with the loop locked, when the connection to the
    // server breaks (the server quit or crashed). Call with the loop locked; replaces an earlier
    // handler.
    void watchForLoss(std::function<void(const std::string& why)> onLost);
    // Whether the connection still stands; call with the loop locked.
    bool isConnected() const;

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }

    // Wakes whoever waits in wait(); for code on the loop's thread.
    void signal() const;
    // Waits, loop locked, until signal(); releases the lock while it waits.
    void wait() const;

private:
    struct Callbacks;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::function<void(uint32_t, bool)> onPlaybackEvent_;
    std::function<void(const std::string&)> onLost_;
};

}  // namespace velko
