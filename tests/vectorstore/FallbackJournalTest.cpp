#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "VectorStoreFixture.h"
#include "platform/FunctionRef.h"
#include "support/ChromaServer.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The memory fallback against a server of the test's own, which it stops by its PID (as a crash)
// and starts again on the same data.
class FallbackJournalTest : public VectorStoreTest {
protected:
    FallbackJournalTest() { journal = folder / "data" / "offline-segments.json"; }

    // Segments the journal holds, as "speaker: text".
    std::vector<std::string> journalled() {
        std::vector<std::string> lines;
        const Json kept = Json::parse(contentsOf(journal));
        for (const auto& entry : kept.at("segments")) {
            lines.push_back(entry.at("speaker").get<std::string>() + ": " +
                            entry.at("text").get<std::string>());
        }
        return lines;
    }

    // The server's records of `sessionId`, as "user speaker: text", in the order stored.
    std::vector<std::string> onServer(const std::string& sessionId) {
        const Json answer = serverGet(
            server.url(), location,
            {{"where", {{"session_id", sessionId}}}, {"include", {"documents", "metadatas"}}});
        std::vector<std::string> records;
        for (std::size_t i = 0; i < answer.at("ids").size(); ++i) {
            const Json& tags = answer.at("metadatas").at(i);
            records.push_back(tags.at("user_id").get<std::string>() + " " +
                              tags.at("speaker").get<std::string>() + ": " +
                              answer.at("documents").at(i).get<std::string>());
        }
        return records;
    }

    // A signed-in call whose first sentence reaches the server, which then dies: its session.
    std::string startThenLoseTheServer() {
        signIn();
        start(server.url());
        std::string session = sessions.currentOrNewSession()->session.id;
        store("thanks for taking the time today", "You");
        server.kill();
        return session;
    }

    // Runs the main loop, without moving virtual time, until `done` holds (real I/O under way).
    bool settles(FunctionRef<bool()> done) { return loop.runUntil(done, 20s); }

    ChromaServer server;
};

// A client made again while its session goes on reads its journal back and writes it to the
// server without waiting for new speech.
TEST_F(FallbackJournalTest, WhatTheSessionHeldIsWrittenBackByTheNextClientWithoutNewSpeech) {
    const std::string session = startThenLoseTheServer();
    store("honestly the price seems too expensive", "Participant");
    EXPECT_EQ(journalled(),
              (std::vector<std::string>{"Participant: honestly the price seems too expensive"}));
    store("what budget did you have in mind", "You");
    store("our competitor offers a discount", "Participant");
    EXPECT_EQ(journalled().size(), 3u);
    struct stat status {};
    ASSERT_EQ(::stat(journal.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_TRUE(settles([&] { return manager->isHoldingSegmentsOffline().get(); }));

    manager.reset();  // Quit
    EXPECT_TRUE(std::filesystem::exists(journal));
    server.restart();
    start(server.url());  // the next run: nobody speaks

    ASSERT_TRUE(settles([&] { return !std::filesystem::exists(journal); }));
    ASSERT_TRUE(settles([&] { return !manager->isHoldingSegmentsOffline().get(); }));
    EXPECT_EQ(manager->inMemorySegmentCount(), 0u);
    EXPECT_FALSE(manager->isUsingInMemoryFallback());
    EXPECT_TRUE(log.contains("🔄 [ChromaDB] Wrote 3 in-memory segments to the server"));
    EXPECT_EQ(onServer(session), (std::vector<std::string>{
                                     "user-1 You: thanks for taking the time today",
                                     "user-1 Participant: honestly the price seems too expensive",
                                     "user-1 You: what budget did you have in mind",
                                     "user-1 Participant: our competitor offers a discount",
                                 }));
}

// At a launch every session of an earlier run has ended, and the start-up sweep deletes their
// segments from the server: what the journal kept of them is dropped, not written back.
TEST_F(FallbackJournalTest, WhatAnEndedSessionHeldIsDroppedAtTheNextLaunch) {
    const std::string session = startThenLoseTheServer();
    store("honestly the price seems too expensive", "Participant");
    store("um what budget did you have in mind", "You");
    ASSERT_EQ(journalled().size(), 2u);
    manager.reset();  // Quit

    sessions.endSession();  // the next run starts without a session
    server.restart();
    start(server.url());
    EXPECT_TRUE(log.contains(
        "🗑️ [MEMORY] Dropped 2 segments of ended sessions kept while the server was away"));
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_FALSE(manager->isHoldingSegmentsOffline().get());
    EXPECT_EQ(manager->inMemorySegmentCount(), 0u);
    loop.advance(ChromaDBManager::probeInterval);
    loop.runUntilIdle();
    EXPECT_EQ(onServer(session),
              (std::vector<std::string>{"user-1 You: thanks for taking the time today"}));
}

// The server comes back while nobody speaks: the fallback's probe writes back within one
// interval, and says so through its offline state.
TEST_F(FallbackJournalTest, TheProbeWritesBackOnceTheServerAnswersAgain) {
    signIn();
    start(server.url());
    const std::string session = sessions.currentOrNewSession()->session.id;
    server.kill();
    store("the price seems too expensive", "Participant");
    store("we can look at a smaller scope", "You");
    ASSERT_TRUE(settles([&] { return manager->isHoldingSegmentsOffline().get(); }));
    loop.advance(ChromaDBManager::probeInterval);  // a probe while the server is still away
    ASSERT_TRUE(settles([&] { return log.contains("Server still unavailable"); }));
    EXPECT_EQ(manager->inMemorySegmentCount(), 2u);

    server.restart();
    loop.runUntilIdle();
    EXPECT_EQ(manager->inMemorySegmentCount(), 2u);  // until the next probe
    loop.advance(ChromaDBManager::probeInterval);
    ASSERT_TRUE(settles([&] { return !manager->isHoldingSegmentsOffline().get(); }));
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(onServer(session),
              (std::vector<std::string>{"user-1 Participant: the price seems too expensive",
                                        "user-1 You: we can look at a smaller scope"}));
    store("so the smaller scope works for us", "Participant");
    EXPECT_FALSE(manager->isUsingInMemoryFallback());
    EXPECT_EQ(onServer(session).size(), 3u);
}

// A journal that is not one is never deleted: it is kept aside byte for byte, the problem is
// told, and the client works on as if there had been none.
TEST_F(FallbackJournalTest, AJournalThatCannotBeReadIsKeptAsideAndReported) {
    static constexpr char binary[] = "\177ELF\0\377\376 binary";
    const std::map<std::string, std::string> damaged{
        {"cut short", R"({"segments":[{"id":"A1","text":"the price seems)"},
        {"garbage", std::string(binary, sizeof binary - 1)},
        {"empty", ""},
        {"another shape", R"({"segments":[{"id":5,"text":"x","speaker":null}]})"},
    };
    signIn();
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        journal = folder / name / "offline-segments.json";
        std::filesystem::create_directories(journal.parent_path());
        std::ofstream(journal, std::ios::binary) << bytes;
        log.clear();
        start(server.url());

        const auto problem = manager->fallbackJournalProblem();
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("could not be read; the file is kept as " + journal.string() +
                                ".damaged-"),
                  std::string::npos)
            << *problem;
        EXPECT_TRUE(log.contains("❌ [MEMORY] The conversation kept while the memory was offline"));
        EXPECT_FALSE(std::filesystem::exists(journal));
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(journal.parent_path())) {
            kept.push_back(entry.path());
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(contentsOf(kept[0]), bytes);

        store("the client works on without it", "You");
        EXPECT_FALSE(manager->isUsingInMemoryFallback());
        EXPECT_FALSE(manager->isHoldingSegmentsOffline().get());
        manager.reset();
    }
}

// Right after the server dies, a session read answers what the server last read plus what memory
// holds since, not memory alone: the analyses keep the conversation said before the outage.
TEST_F(FallbackJournalTest, ASessionReadDuringAnOutageKeepsTheLastAnswerAndAddsTheHeldSegments) {
    signIn();
    start(server.url());
    const std::string session = sessions.currentOrNewSession()->session.id;
    const auto read = [&] {
        std::vector<std::string> texts;
        const auto segments =
            onWorker([&] { return manager->getSessionSegments("user-1", now(), 50); });
        for (const auto& segment : segments) texts.push_back(segment.text);
        return texts;
    };
    store("thanks for taking the time today", "You");
    loop.advance(1s);
    store("honestly the price seems too expensive", "Participant");
    loop.advance(1s);
    ASSERT_EQ(read().size(), 2u);

    server.kill();
    loop.advance(40s);  // past the result cache's life
    store("um what budget did you have in mind", "You");
    ASSERT_TRUE(manager->isUsingInMemoryFallback());
    EXPECT_EQ(read(), (std::vector<std::string>{"um what budget did you have in mind",
                                                "honestly the price seems too expensive",
                                                "thanks for taking the time today"}));
    loop.advance(ChromaDBManager::probeInterval);  // the server is tried again, and fails
    EXPECT_EQ(read().size(), 3u);
}

// A consolidation made while the server is away replaces a fragment the server holds: once the
// server answers, the merged segment is written back and the fragment deleted there, so the
// session holds the merged text alone.
TEST_F(FallbackJournalTest, AFragmentReplacedDuringAnOutageIsDeletedOnceTheServerAnswers) {
    signIn();
    start(server.url());
    const std::string session = sessions.currentOrNewSession()->session.id;
    const std::string fragment = store("honestly the price", "Participant");
    loop.advance(1s);
    ASSERT_EQ(onWorker([&] { return manager->getSessionSegments("user-1", now(), 50); }).size(),
              1u);
    server.kill();
    loop.advance(1s);
    const auto replacement = onWorker([&] {
        return manager->replaceSegment(fragment, "honestly the price seems too expensive",
                                       "Participant", now(), {});
    });
    EXPECT_NE(replacement.id, fragment);
    const auto during = onWorker([&] { return manager->getSessionSegments("user-1", now(), 50); });
    ASSERT_EQ(during.size(), 1u);  // the replaced fragment is not read back meanwhile
    EXPECT_EQ(during[0].text, "honestly the price seems too expensive");

    server.restart();
    loop.advance(ChromaDBManager::probeInterval);
    ASSERT_TRUE(
        settles([&] { return log.contains("segments removed while the server was away"); }));
    EXPECT_TRUE(
        log.contains("🗑️ [ChromaDB] Deleted 1 segments removed while the server was away"));
    EXPECT_EQ(
        onServer(session),
        (std::vector<std::string>{"user-1 Participant: honestly the price seems too expensive"}));
}

}  // namespace
}  // namespace velko::test
