#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Subscription.h"

namespace velko {

// One Velko per user session. The first process listens on a local socket; a later one (the
// browser starts one for every "tavrin://" link) hands its arguments to it and exits. A socket
// left behind by a process that died is taken over.
//
// The socket lives in $XDG_RUNTIME_DIR, which only its user can enter; connections from other
// users are refused all the same.
class SingleInstance {
public:
    enum class Outcome {
        primary,      // no other instance: this one carries on (and listens, when it can)
        handedOver,   // the running instance took the arguments: exit
        unreachable,  // an instance is there but did not take them
    };
    // Gets the arguments of one later launch, all at once (none: it was started bare).
    using Handler = std::function<void(const std::vector<std::string>& messages)>;

    explicit SingleInstance(std::filesystem::path socketPath);
    // Stops listening and removes the socket of a primary instance.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // $XDG_RUNTIME_DIR/velko.socket; without that variable, a private folder in /tmp.
    static std::filesystem::path defaultSocketPath();

    // Hands `messages` to the running instance, or becomes the instance. Checking and taking
    // over happen under a lock, so two launches at once cannot both become the instance.
    Outcome start(const std::vector<std::string>& messages);

    // Delivers what each later launch hands over, on `loop`. Primary only. End the
    // subscription before the loop goes away: no message is delivered after that.
    [[nodiscard]] Subscription listen(MainLoop& loop, Handler handler);

    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    struct Listener;

    bool becomePrimary();

    std::filesystem::path socketPath_;
    int listenFd_ = -1;
    std::shared_ptr<Listener> listener_;
};

}  // namespace velko
