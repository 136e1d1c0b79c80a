/*
 * Runs a WebSocketManager over ScriptedSockets with a StubWebSocketServer attached, all on
 * env.loop's virtual clock, so stub responses can be timed exactly. The first test checks the
 * stub's cadence and response contents, and the second that the stub's first response is what
 * makes the link dial.
 */
#include <gtest/gtest.h>

#include "link/LinkDoubles.h"
#include "link/StubWebSocketServer.h"
#include "platform/MemoryKeychain.h"
#include "support/TestEnvironment.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

class StubTest : public ::testing::Test, protected test::LinkParts {
protected:
    test::ScriptedSockets sockets;
    // Declared after sockets and before stub, so each is built from members that already exist.
    WebSocketManager link{{env.loop, env.defaults, errors, monitor, credentials, sockets, sockets,
                           "wss://velko.invalid/stream", "1.0", "desk"}};
    StubWebSocketServer stub{link, env.loop};
};

TEST_F(StubTest, WhileOnOneResponseASecondEachFiftyMillisecondsAfterItsTick) {
    std::vector<double> arrivedAt;
    std::vector<ServerResponse> received;
    const TimePoint start = env.loop.clock().now();
    auto subscription = link.responseSubject().subscribe([&](const ServerResponse& response) {
        arrivedAt.push_back(toSeconds(env.loop.clock().now() - start));
        received.push_back(response);
    });
    stub.switchTimer(true, env.loop);
    env.loop.advance(5s);
    // Switched off at 5 s, right after the fifth tick.
    stub.switchTimer(false, env.loop);
    env.loop.advance(5s);

    // The fifth tick's response was already made when the stub went off: it still arrives.
    ASSERT_EQ(arrivedAt.size(), 5U);
    // Arrivals fall at 1.05, 2.05, … 5.05 s: each tick a second apart plus 50 ms.
    for (size_t i = 0; i < arrivedAt.size(); ++i) EXPECT_NEAR(arrivedAt[i], i + 1.05, 1e-9);
    std::set<std::string> ids;
    for (const auto& response : received) {
        const auto& payload = response.payload;
        EXPECT_EQ(response.type, PayloadType::feedback);
        EXPECT_EQ(payload.durationMs, 50);
        EXPECT_EQ(payload.suggestions,
                  (std::vector<std::string>{"Speak more slowly", "Ask open-ended questions",
                                            "Emphasize benefits"}));
        ASSERT_TRUE(payload.confidence && payload.tipType);
        EXPECT_GE(*payload.confidence, 0.7F);
        EXPECT_LE(*payload.confidence, 0.95F);
        EXPECT_TRUE(payload.message->ends_with(": " + *payload.tipType));
        // Each response has a request id apart from its payload id, and no two payload ids repeat.
        EXPECT_NE(response.requestId, payload.id);
        ids.insert(payload.id);
    }
    EXPECT_EQ(ids.size(), received.size());
    // A stub response records no server time and leaves the link's state alone.
    EXPECT_TRUE(monitor.stats(PipelineStage::serverProcessing).samples.empty());
    EXPECT_FALSE(link.isConnected());
}

// The link comes to life with the stub's first response, and only then dials.
TEST_F(StubTest, TheFirstResponseBringsTheLinkToLife) {
    stub.switchTimer(true, env.loop);
    env.loop.advance(1s);
    // At 1 s the first tick has fired but its response has not arrived, so nothing has dialed yet.
    EXPECT_TRUE(sockets.connections.empty());
    env.loop.advance(50ms);
    // At 1.05 s the first response arrives and the link dials once.
    ASSERT_TRUE(env.loop.runUntil([&] { return !sockets.connections.empty(); }));
    EXPECT_EQ(sockets.connections.size(), 1U);
}

}  // namespace
}  // namespace velko
