/*
 * Checks Uuid::random and Uuid::isValid. Random ids must be valid version-4 ids in uppercase,
 * distinct across 10,000 calls from four threads, and different between a forked child and its
 * parent. Validation accepts either case and rejects wrong lengths, misplaced hyphens, non-hex
 * characters and braces.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>

#include "platform/text/Uuid.h"

namespace velko {
namespace {

TEST(Uuid, RandomIsVersionFourInUpperCase) {
    const std::string id = Uuid::random();
    ASSERT_TRUE(Uuid::isValid(id)) << id;
    // In the 8-4-4-4-12 layout, index 14 starts the third group and holds the version digit. Index
    // 19 starts the fourth group, whose first digit must be 8, 9, A or B.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    for (const char c : id) {
        EXPECT_FALSE(c >= 'a' && c <= 'z') << id;
    }
}

TEST(Uuid, NoRepeatsAcrossThreads) {
    std::mutex mutex;
    // The set drops duplicates, so its size reaches 4 × 2500 = 10,000 only if every id differs.
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2500; ++i) {
                std::string id = Uuid::random();
                // The lock covers only the insertion, so ids are generated concurrently.
                const std::lock_guard lock(mutex);
                seen.insert(std::move(id));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(seen.size(), 10000u);
}

// Ids come from a generator in the process: a forked child must not make the ids its parent
// makes next.
TEST(Uuid, ForkedChildMakesOtherIds) {
    Uuid::random();  // the generator exists before the fork
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = Uuid::random();
        // The child writes its one id into the pipe.
        const bool written = write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        // _exit skips exit handlers and test teardown inherited from the parent process.
        _exit(written ? 0 : 1);
    }
    // Closing the parent's write end lets read return 0 if the child exits without writing,
    // instead of blocking.
    close(fds[1]);
    const std::string parentId = Uuid::random();
    std::string childId(36, '\0');
    const ssize_t got = read(fds[0], childId.data(), childId.size());
    close(fds[0]);
    int status = 0;
    // Reaping the child before the checks leaves no zombie process behind when an assertion
    // returns early.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 36);
    EXPECT_TRUE(Uuid::isValid(childId)) << childId;
    EXPECT_NE(childId, parentId);
}

TEST(Uuid, Validation) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},    // short
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", false},  // long
        {"E621E1F8C-36C-495A-93FC-0C247A3E6E5F", false},   // hyphen misplaced
        {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
        {"{E621E1F8-C36C-495A-93FC-0C247A3E6E}", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(Uuid::isValid(text), valid) << text;
    }
}

}  // namespace
}  // namespace velko
