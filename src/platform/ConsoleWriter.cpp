#include "platform/ConsoleWriter.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velko {

namespace {
constexpr std::size_t keptBufferBytes = 64 * 1024;
}

// Shared by the writer and its thread, which may still be writing when the writer is gone.
struct ConsoleWriter::Queue {
    Queue(int descriptor, std::size_t limit) : fd(descriptor), capacity(limit) {}

    const int fd;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable written;
    // The queued lines, each with its new line, back to back: a line costs no allocation of
    // its own, and the thread hands the whole text to one write.
    std::string text;
    std::size_t lines = 0;
    std::size_t dropped = 0;
    bool writing = false;
    bool closed = false;

    static void run(const std::shared_ptr<Queue>& queue);
    void add(std::string_view line);
    void writeAll(const std::string& out) const;
};

ConsoleWriter::ConsoleWriter(int fd, std::size_t capacity)
    : queue_(std::make_shared<Queue>(fd, capacity)) {
    std::thread([queue = queue_] { Queue::run(queue); }).detach();
}

ConsoleWriter::~ConsoleWriter() {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->queued.notify_one();
}

ConsoleWriter& ConsoleWriter::standardOutput() {
    static auto& writer = *new ConsoleWriter(STDOUT_FILENO);
    return writer;
}

std::string ConsoleWriter::droppedLine(std::size_t count) {
    return "⚠️ [LOG] " + std::to_string(count) +
           " console lines dropped: standard output was not keeping up";
}

void ConsoleWriter::Queue::add(std::string_view line) {
    text.append(line);
    text += '\n';
    ++lines;
}

void ConsoleWriter::write(std::string_view line) {
    Queue& q = *queue_;
    {
        std::lock_guard lock(q.mutex);
        if (q.dropped > 0 && q.lines < q.capacity) {
            q.add(droppedLine(q.dropped));
            q.dropped = 0;
        }
        if (q.lines >= q.capacity) {
            ++q.dropped;
            return;
        }
        q.add(line);
    }
    // Told once the lock is free: woken under it, the thread would only wait for it again.
    q.queued.notify_one();
}

bool ConsoleWriter::drain(std::chrono::milliseconds limit) {
    Queue& q = *queue_;
    std::unique_lock lock(q.mutex);
    return q.written.wait_for(lock, limit, [&q] { return q.lines == 0 && !q.writing; });
}

void ConsoleWriter::Queue::run(const std::shared_ptr<Queue>& queue) {
    pthread_setname_np(pthread_self(), "console");
    Queue& q = *queue;
    // Two buffers take turns: the queue fills one while the other is written, and neither is
    // given back to the allocator.
    std::string out;
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.queued.wait(lock, [&q] { return q.lines > 0 || q.closed; });
        if (q.lines == 0) return;
        // Whatever queued up meanwhile goes in one write: a burst of lines (an analysis logs
        // dozens) costs one system call and one wake-up of this thread, not one each.
        out.swap(q.text);
        q.lines = 0;
        q.writing = true;
        lock.unlock();
        q.writeAll(out);
        // A burst's large buffer is not kept for the quiet times after it.
        if (out.capacity() > keptBufferBytes) out = std::string();
        out.clear();
        lock.lock();
        q.writing = false;
        q.written.notify_all();
    }
}

// Straight to the descriptor, never through stdio: a buffer left half written would hold up the
// process's exit, which flushes every stdio stream.
void ConsoleWriter::Queue::writeAll(const std::string& out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return;  // a closed or broken output: the line is lost, the app goes on
        }
    }
}

}  // namespace velko
