#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velko {

// Writes console lines to a file descriptor from a thread of its own, so that whoever logs (the
// main loop included) never waits for a slow reader: write() queues the line and returns. At most
// `capacity` lines wait; further lines are dropped and counted, and once there is room again a
// line says how many went. The thread is never joined: a reader that never reads must not hold up
// the process's exit, nor the writer's destruction.
class ConsoleWriter {
public:
    static constexpr std::size_t defaultCapacity = 1024;

    explicit ConsoleWriter(int fd, std::size_t capacity = defaultCapacity);
    // Lines still queued are written by the thread as long as the descriptor takes them.
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Queues `line` (a new line is added); never blocks on the descriptor.
    void write(std::string_view line);
    // Waits until every queued line is written or `limit` has passed; answers whether all were.
    bool drain(std::chrono::milliseconds limit);

    // Standard output's writer; never destroyed, so that it outlives every logger.
    static ConsoleWriter& standardOutput();
    // The line that stands for `count` lines dropped.
    static std::string droppedLine(std::size_t count);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

}  // namespace velko
