#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ConsoleWriter.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// A pipe whose reader the test plays; small, so that a reader that does not read is met soon.
class Pipe {
public:
    Pipe() {
        EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
        ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int writeEnd() const { return fds_[1]; }

    // Everything written so far, split into lines.
    std::vector<std::string> readLines() {
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
            pending_.append(buffer, n);
        std::vector<std::string> lines;
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            lines.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return lines;
    }

private:
    int fds_[2] = {-1, -1};
    std::string pending_;
};

TEST(ConsoleWriter, WritesEachLineInOrderFromItsOwnThread) {
    Pipe pipe;
    ConsoleWriter writer(pipe.writeEnd());
    writer.write("✅ [ChromaDB] first");
    writer.write("second");
    ASSERT_TRUE(writer.drain(5s));
    EXPECT_EQ(pipe.readLines(), (std::vector<std::string>{"✅ [ChromaDB] first", "second"}));
}

// Nobody reads: every write still returns at once, the lines beyond the queue are dropped and
// counted, and the first line once there is room again says how many went.
TEST(ConsoleWriter, DropsAndCountsWhatAStalledReaderCannotTakeThenSaysHowMany) {
    Pipe pipe;
    constexpr std::size_t capacity = 8;
    ConsoleWriter writer(pipe.writeEnd(), capacity);
    const std::string filler(2000, 'x');  // a few lines fill the pipe
    constexpr int total = 200;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < total; ++i) writer.write(std::to_string(i) + " " + filler);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(writer.drain(100ms));

    // The reader catches up; the next line finds room.
    std::vector<std::string> lines;
    const auto readAll = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool empty = false;
        while (!empty && std::chrono::steady_clock::now() < deadline) {
            empty = writer.drain(20ms);
            for (auto& line : pipe.readLines()) lines.push_back(std::move(line));
        }
        return empty;
    };
    ASSERT_TRUE(readAll()) << "the queue empties once the pipe is read";
    writer.write("after");
    ASSERT_TRUE(readAll());

    // The stalled reader lost the last lines written, so the line before "after" says how many;
    // a slow start of the writer may have dropped some earlier too, told where room came back.
    // Every line is accounted for, and what came came in order.
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines.back(), "after");
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("⚠️ [LOG] ")) << lines[lines.size() - 2];
    std::size_t accounted = 0;
    int previous = -1;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        std::size_t count = 0;
        const bool notice = std::sscanf(lines[i].c_str(), "⚠️ [LOG] %zu console", &count) == 1;
        if (notice) {
            EXPECT_EQ(lines[i], ConsoleWriter::droppedLine(count));
            accounted += count;
            continue;
        }
        const int index = std::stoi(lines[i]);
        EXPECT_GT(index, previous);
        EXPECT_EQ(lines[i], std::to_string(index) + " " + filler);
        previous = index;
        ++accounted;
    }
    EXPECT_EQ(accounted, static_cast<std::size_t>(total));
}

}  // namespace
}  // namespace velko
