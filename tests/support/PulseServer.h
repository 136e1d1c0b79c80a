#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace velko::test {

// A PulseAudio server of the test's own, laid out like the one scripts/test starts: a default
// output "speakers" (where a meeting application plays), a second output "meeting" (a headset a
// meeting application may be set to), and a virtual microphone fed by whatever plays on
// "micfeed". PULSE_SERVER points at it while the object lives, so this process and the
// players it starts talk to it alone; other tests running at the same time are not disturbed, and
// the test may stop and start it again by its PID. Its outputs are null sinks: one plays nothing
// for 2 s after something first records it, and a stream that starts meanwhile is played from
// then on, as late for the rest of its life.
class PulseServer {
public:
    // Starts it; throws std::runtime_error when it does not answer in time.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Kills the server outright, as a crash would.
    void kill();
    // Starts it again on the same socket; throws like the constructor.
    void restart();
    bool isRunning() const { return process_ != nullptr; }

    // Plays `file` as the application `name` on the output `device` (empty: the default one),
    // asking for `latencyMs` of buffering as call audio does (0: the player's default).
    std::unique_ptr<ChildProcess> playAsApplication(const std::string& name,
                                                    const std::filesystem::path& file,
                                                    const std::string& device = "",
                                                    int latencyMs = 0) const;
    // Plays `file` into the virtual microphone.
    std::unique_ptr<ChildProcess> playIntoMicrophone(const std::filesystem::path& file) const;
    // The record streams that clients hold open, one line each as `pactl list short
    // source-outputs` shows them (the virtual microphone's own stream, owned by a module of the
    // server, does not count); "" when there is none.
    static std::string recordStreams();
    // Those that record `source` ("virtualmic" is the microphone), or all of them for "".
    static std::vector<std::string> recordStreamsOf(const std::string& source);
    // The latency the server set `sink` to for what plays and records it ("configured" in `pactl
    // list sinks`), in milliseconds; none for an unknown output.
    static std::optional<double> configuredLatencyMs(const std::string& sink);
    // Whether each record stream of that media name is corked, in the server's order.
    static std::vector<bool> corkedRecordStreams(const std::string& mediaName);

private:
    void start();

    std::filesystem::path dir_;
    // The variables we set, with what they held before.
    std::map<std::string, std::optional<std::string>> previousEnvironment_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace velko::test
