#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/audio/AudioSource.h"

namespace velko {

// Watches the folder of the sound server's socket, and tells each time the socket is made again:
// a server that starts serves its socket only once its modules are loaded, so a connection made
// then finds its outputs and its microphone. `onBack` runs on the watch's own thread.
class PulseServerWatch final : public AudioServerWatch {
public:
    // Null when the socket's folder cannot be watched (then nothing tells the server's return).
    static std::unique_ptr<PulseServerWatch> start(std::function<void()> onBack);
    ~PulseServerWatch() override;
    PulseServerWatch(const PulseServerWatch&) = delete;
    PulseServerWatch& operator=(const PulseServerWatch&) = delete;

    // The local socket the server listens on: the first local one of PULSE_SERVER, else the
    // runtime folder's (PULSE_RUNTIME_PATH, else $XDG_RUNTIME_DIR/pulse).
    static std::optional<std::filesystem::path> socketPath();

private:
    PulseServerWatch(int inotify, int wake, std::string socketName, std::function<void()> onBack);
    void run();

    const int inotify_;
    const int wake_;
    const std::string socketName_;
    const std::function<void()> onBack_;
    std::thread thread_;
};

}  // namespace velko
