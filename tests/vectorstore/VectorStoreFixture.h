#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/Json.h"

#include "model/CurrentUserProvider.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "support/ChromaRecords.h"
#include "support/LogCapture.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko::test {

// A loopback port held bound but never listening, so every connection to it is refused and no
// other process can take it while the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    const std::string& url() const { return url_; }

private:
    int fd_ = -1;
    std::string url_;
};

// One client per test, on a virtual clock, with its own settings file, notification bus,
// signed-in user and session; against the real server or a fake one.
class VectorStoreTest : public ::testing::Test {
protected:
    VectorStoreTest();
    ~VectorStoreTest() override;

    // Creates the client for `url` (through "ChromaDB_URL") and lets its start-up check run.
    ChromaDBManager& start(const std::string& url, ConversationSessionSource* sessions = nullptr);
    void signIn(const std::string& id = "user-1", const std::string& email = "one@example.com");
    void changeUrl(const std::string& url);

    // Runs `work` on a worker while virtual time moves on in small steps, so the client's
    // waits pass without real sleeping.
    template <class Work>
    auto onWorker(Work work) {
        auto future = pool.run(std::move(work));
        while (!future.isReady()) loop.advance(std::chrono::milliseconds(100));
        return future.get();
    }

    // Stores `text` as the signed-in user's, now, in the current session, and lets its
    // verification finish.
    std::string store(const std::string& text,
                      const std::optional<std::string>& speaker = std::nullopt,
                      std::optional<WallTime> at = std::nullopt);

    WallTime now() { return loop.clock().wallNow(); }
    const std::string& refusedUrl() const { return refusing.url(); }

    RefusingPort refusing;
    ManualMainLoop loop;
    TaskPool pool{32};
    LogCapture log;
    std::filesystem::path folder;
    std::unique_ptr<UserDefaults> defaults;
    NotificationCenter notifications;
    SettableCurrentUser users;
    BasicConversationSessionSource sessions{loop.clock()};
    CollectionLocation location;
    // The memory fallback's journal the next start() uses; none when empty.
    std::filesystem::path journal;
    std::unique_ptr<ChromaDBManager> manager;
};

}  // namespace velko::test
