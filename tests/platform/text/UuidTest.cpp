#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "platform/text/Uuid.h"

namespace velko {
namespace {

TEST(Uuid, RandomIsVersionFourInUpperCase) {
    const std::string id = Uuid::random();
    ASSERT_TRUE(Uuid::isValid(id)) << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    for (const char c : id) {
        EXPECT_FALSE(c >= 'a' && c <= 'z') << id;
    }
}

TEST(Uuid, NoRepeatsAcrossThreads) {
    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2500; ++i) {
                std::string id = Uuid::random();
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
