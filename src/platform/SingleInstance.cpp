/*
 * Lets one process own a per-user socket and later launches pass their arguments to it. start()
 * takes a file lock beside the socket, hands the messages to whoever answers a connect, and
 * otherwise removes any leftover socket file and binds its own. listen(), called after start()
 * made this the primary, runs a detached accept thread that waits on the socket and a wake pipe;
 * each same-user connection is read under a deadline, posted to the main loop and acknowledged.
 * Ending the subscription or destroying the object calls stop(), which clears a shared flag so
 * deliveries still queued on the loop are dropped, wakes the thread and waits for it to end.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/InstanceChannel.h"
#include "platform/Log.h"

namespace velko {
namespace {

void instanceLog(std::string_view emoji, const std::string& text) {
    Log::line(emoji, "INSTANCE", text);
}

// Serialises the check for a running instance and the take-over between launches.
class LaunchLock {
public:
    explicit LaunchLock(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // flock blocks until another launch holding the lock lets go; if the file cannot be
        // opened, no lock is taken and launches are not serialised.
        if (fd_) ::flock(fd_.get(), LOCK_EX);
    }
    ~LaunchLock() {
        if (fd_) ::flock(fd_.get(), LOCK_UN);
    }

private:
    instance_channel::FileDescriptor fd_;
};

// Only a handedOver result counts as handed over; any other HandOff result is reported as
// unreachable, and every result is logged.
SingleInstance::Outcome handOverTo(int fd, const std::vector<std::string>& messages) {
    const instance_channel::HandOff outcome = instance_channel::handOver(fd, messages);
    const auto report = instance_channel::describe(outcome, messages);
    instanceLog(report.emoji, report.text);
    return outcome == instance_channel::HandOff::handedOver ? SingleInstance::Outcome::handedOver
                                                            : SingleInstance::Outcome::unreachable;
}

}  // namespace

struct SingleInstance::Listener {
    Listener(int readFd, int writeFd) : wakeRead(readFd), wakeWrite(writeFd) {}

    instance_channel::FileDescriptor wakeRead;  // the accept loop ends when this becomes readable
    // stop() writes one byte here to wake the accept loop's poll.
    instance_channel::FileDescriptor wakeWrite;
    // The accept loop's thread is detached and says when it has ended: the forced end (a second
    // signal while Velko exits) may come while stop() waits for it, and ends the process with the
    // thread already released instead of half joined. stop() still returns only once the loop has
    // ended, as a join would.
    std::promise<void> loopEnded;
    std::future<void> loopHasEnded = loopEnded.get_future();
    // Shared with every posted delivery, which may run on the loop after the Listener itself is
    // gone.
    std::shared_ptr<std::atomic<bool>> delivering = std::make_shared<std::atomic<bool>>(true);
    std::mutex stopMutex;
    bool stopped = false;

    void stop() {
        // Held while waiting, so a second call, even a concurrent one, returns only after the
        // first has seen the loop end.
        std::lock_guard lock(stopMutex);
        if (stopped) return;
        stopped = true;
        // Cleared before waking the thread, so a message already posted but not yet run is dropped
        // rather than delivered after stop().
        delivering->store(false);
        const char wake = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite.get(), &wake, 1);
        // Once this returns no connection is being served, since serveConnection runs only inside
        // the accept loop.
        loopHasEnded.wait();
    }
};

namespace {

// Reads one launch's messages, queues them for the loop, and acknowledges.
void serveConnection(int fd, MainLoop& loop, const SingleInstance::Handler& handler,
                     const std::shared_ptr<std::atomic<bool>>& delivering) {
    // A connection from another user is dropped without reading or acknowledging it.
    if (!instance_channel::isSameUser(fd)) return;
    // One deadline covers the receive and the acknowledgement; connections are served one by one
    // on the accept thread, so it bounds how long one launch holds up the next.
    const auto deadline = std::chrono::steady_clock::now() + instance_channel::exchangeLimit;
    const auto data = instance_channel::receiveAll(fd, deadline);
    if (!data) {
        instanceLog("⚠️", "Another launch handed over nothing usable (too long or too slow)");
        return;
    }
    const auto messages = instance_channel::messagesIn(*data);
    instanceLog("📨",
                "Received " + std::to_string(messages.size()) + " argument(s) from another launch");
    // The handler runs on the loop, not this thread; the task holds its own copies of the handler
    // and the messages.
    loop.post([handler, messages, delivering] {
        if (delivering->load()) handler(messages);
    });
    // The acknowledgement goes out once the messages are queued, before the handler has run.
    instance_channel::sendAll(fd, std::string_view(&instance_channel::acknowledged, 1), deadline);
}

void acceptLoop(int listenFd, int wakeFd, MainLoop& loop, const SingleInstance::Handler& handler,
                const std::shared_ptr<std::atomic<bool>>& delivering) {
    while (true) {
        pollfd entries[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // A poll error other than an interruption ends the loop just as a wake does.
        if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
        // Any event on the wake pipe, a hang-up included, ends the loop before another connection
        // is accepted.
        if (entries[1].revents != 0) return;
        // An error or hang-up on the listening socket without POLLIN just polls again.
        if ((entries[0].revents & POLLIN) == 0) continue;
        instance_channel::FileDescriptor client(
            ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (client) serveConnection(client.get(), loop, handler, delivering);
    }
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path socketPath)
    : socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    // The accept thread polls and accepts on listenFd_, so it is stopped before that descriptor is
    // closed.
    if (listener_) listener_->stop();
    // Only a primary holds a listening socket, so a launch that handed over never unlinks the
    // running instance's socket.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
}

std::filesystem::path SingleInstance::defaultSocketPath() {
    return instance_channel::defaultSocketPath();
}

SingleInstance::Outcome SingleInstance::start(const std::vector<std::string>& messages) {
    const auto folder = socketPath_.parent_path();
    std::error_code ignored;
    // create_directory answers true only when it made the folder, so only a folder this launch
    // created is chmodded; an existing one must pass isPrivateFolder below.
    if (std::filesystem::create_directory(folder, ignored)) ::chmod(folder.c_str(), 0700);
    const auto address = instance_channel::addressOf(socketPath_);
    // Without a usable address or a private folder this launch carries on alone: listenFd_ stays
    // -1, so listen() later answers an empty subscription.
    if (!address || !instance_channel::isPrivateFolder(folder)) {
        instanceLog("⚠️", "No private place for " + socketPath_.string() +
                                  ": links opened while Velko runs start another Velko");
        return Outcome::primary;
    }
    // Held until start() returns, so a second launch waits here until the first has handed over or
    // bound its socket.
    LaunchLock lock(socketPath_.string() + ".lock");
    // When nothing answers there, the path is taken over below.
    if (instance_channel::FileDescriptor running = instance_channel::connectTo(*address))
        return handOverTo(running.get(), messages);
    // Failing to listen still answers primary: this launch runs, but later launches cannot reach
    // it.
    if (!becomePrimary()) {
        instanceLog("⚠️",
                    "Cannot listen at " + socketPath_.string() + ": " + std::strerror(errno));
    }
    return Outcome::primary;
}

// Takes the socket's place (removing one whose owner is gone) and listens there.
bool SingleInstance::becomePrimary() {
    instance_channel::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = instance_channel::addressOf(socketPath_);
    ::unlink(socketPath_.c_str());
    if (!fd ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(fd.get(), 8) != 0) {
        return false;
    }
    // The socket is kept only when bind and listen both succeeded; listenFd_ then owns it until
    // the destructor.
    listenFd_ = fd.release();
    return true;
}

Subscription SingleInstance::listen(MainLoop& loop, Handler handler) {
    // Not primary, or already listening: an empty subscription and no thread.
    if (listenFd_ < 0 || listener_) return Subscription();
    int pipeFds[2];
    // The wake pipe that lets stop() interrupt the accept loop's blocking poll.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Subscription();
    listener_ = std::make_shared<Listener>(pipeFds[0], pipeFds[1]);
    // The thread holds its own reference to the Listener, so the pipe and promise stay alive until
    // the loop has ended; `loop` is captured by reference and must outlive the subscription.
    std::thread([listener = listener_, listenFd = listenFd_, &loop, handler = std::move(handler)] {
        acceptLoop(listenFd, listener->wakeRead.get(), loop, handler, listener->delivering);
        // Set once acceptLoop returns; stop() waits on it in place of a join.
        listener->loopEnded.set_value();
    }).detach();
    // Ending this subscription and the destructor both call stop(); the stopped flag makes
    // whichever comes second return at once.
    return Subscription([listener = listener_] { listener->stop(); });
}

}  // namespace velko
