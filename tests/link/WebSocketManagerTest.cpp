/*
 * Tests WebSocketManager on a virtual clock over scripted sockets. They cover when it dials, how
 * reconnection backs off and then gives up, the ping and pong cycle, the bounded offline queue and
 * its flush after the server's acknowledgement, how received messages are published, and which URL
 * and headers a dial carries. Each test builds the link with make() and calls activate() to get
 * the first dial. It then feeds acknowledgements, failures or path changes through the scripted
 * socket and advances the loop clock so the link's timers fire.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"

#include "link/LinkDoubles.h"
#include "link/WebSocketManager.h"
#include "platform/MemoryKeychain.h"
#include "support/TestEnvironment.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using State = ConnectionState::Case;

// The smallest acknowledgement the link accepts; the test that checks server timing passes its own
// with a durationMs field.
constexpr const char* kAck = R"({"type":"connection_ack","payload":{"id":"ack"},"timestamp":1})";
// The address dialled when no usable ServerURL setting is present; the token cases expect it both
// for an unset setting and for one that does not parse.
constexpr const char* kBuiltIn = "wss://velko.invalid/stream";

// A one-sample audio payload; once serialized it carries the type "audio_data", which the queue
// tests look for among the sent frames.
ServerPayload audioPayload() {
    ServerPayload payload;
    payload.type = PayloadType::audio;
    payload.audioData = NetworkAudioData{{0.5F}, 16000, false, 0.1};
    return payload;
}

// The link on the virtual clock, over the scripted socket layer.
class LinkTest : public ::testing::Test, protected test::LinkParts {
protected:
    // Each test gets a fresh link; the token test replaces it with make() after each change of
    // settings and keychain.
    void SetUp() override { link = make(); }

    // The same scripted sockets object fills two service slots, so it both opens the connections
    // and reports path changes through pathUpdate; "2.1.0" and "desk" come back as appVersion and
    // deviceId in the connection request.
    std::unique_ptr<WebSocketManager> make() {
        return std::make_unique<WebSocketManager>(
            WebSocketManager::Services{env.loop, env.defaults, errors, monitor, credentials,
                                       sockets, sockets, kBuiltIn, "2.1.0", "desk"});
    }

    // Brings the link to life and waits for the first dial (the token is read off the loop).
    void activate() {
        link->activate();
        ASSERT_TRUE(env.loop.runUntil([&] { return !sockets.connections.empty(); }));
    }

    // Delivers the frame on the newest connection and drains the loop, so the queue flush and the
    // state change are done before the caller checks them.
    void acknowledge(const char* ack = kAck) {
        sockets.last().receive(ack);
        env.loop.runUntilIdle();
    }

    // Since states is a member, the subscription keeps appending to it after this returns; the
    // returned copy is always empty and callers ignore it.
    std::vector<ConnectionState> recordStates() {
        states.clear();
        stateSubscription = link->connectionStateSubject().subscribe(
            [this](const ConnectionState& state) { states.push_back(state); });
        states.clear();  // the current value, handed out at once
        return states;
    }

    // Records every connection the link opens; last() is the newest, and clearing connections
    // makes activate() wait for a fresh dial.
    test::ScriptedSockets sockets;
    std::unique_ptr<WebSocketManager> link;
    std::vector<ConnectionState> states;
    // Assigning a new subscription here replaces the previous one, so each call to recordStates
    // leaves a single recorder.
    Subscription stateSubscription;
};

TEST_F(LinkTest, NothingIsDialledBeforeActivation) {
    // A minute with no activate() must produce no dial at all, whatever the link's timers do.
    env.loop.advance(60s);
    EXPECT_TRUE(sockets.connections.empty());
    activate();
    EXPECT_EQ(sockets.connections.size(), 1U);
    EXPECT_EQ(sockets.last().request.url, kBuiltIn);
}

TEST_F(LinkTest, RefusedConnectionsAreRetriedFiveTimesThenFail) {
    // Every dial fails at once, so only the back-off timer decides when the next one happens.
    sockets.refuseAll = true;
    recordStates();
    std::vector<double> dialledAt;
    const TimePoint start = env.loop.clock().now();
    activate();
    // Forty one-second steps, each noting the time of any new connection; the inner while handles
    // more than one dial in a single step.
    for (int i = 0; i < 40; ++i) {
        while (dialledAt.size() < sockets.connections.size()) {
            dialledAt.push_back(toSeconds(env.loop.clock().now() - start));
        }
        env.loop.advance(1s);
    }

    // The waits double from one second (1, 2, 4, 8, 16 s) across five retries; after the dial at
    // 31 s the link stops trying for the rest of the 40 s.
    EXPECT_EQ(dialledAt, (std::vector<double>{0, 1, 3, 7, 15, 31}));
    std::vector<ConnectionState> reconnecting;
    for (const auto& state : states) {
        if (state.kind == State::reconnecting) reconnecting.push_back(state);
    }
    EXPECT_EQ(reconnecting.size(), 5U);
    // reconnecting(5, 5) is the fifth attempt of five; it is followed by a single failed state,
    // one tip and one logged 7002.
    EXPECT_EQ(reconnecting.back(), ConnectionState::reconnecting(5, 5));
    EXPECT_EQ(states.back(), ConnectionState{State::failed});
    ASSERT_EQ(tips.shown.size(), 1U);
    EXPECT_EQ(tips.shown[0].text,
              "Failed to connect to server after 5 attempts\n\nCheck your network connection and "
              "try again later");
    EXPECT_EQ(env.log.count("[General:7002]"), 1U);
}

TEST_F(LinkTest, AcknowledgedLinksPingEveryThirtySecondsAndALostPongReconnects) {
    activate();
    env.loop.advance(30s);
    // Thirty seconds before the acknowledgement send nothing, so pings only start once the server
    // has acknowledged.
    EXPECT_EQ(sockets.last().pings, 0);  // not before the acknowledgement
    acknowledge();
    EXPECT_TRUE(link->isConnected());
    env.loop.advance(30s);
    ASSERT_EQ(sockets.last().pings, 1);
    // Answers the first ping, so the next interval ends in a second ping and not in a reconnect.
    sockets.last().pongs.back()();
    env.loop.advance(30s);
    EXPECT_EQ(sockets.last().pings, 2);

    recordStates();
    // With no pong, the deadline is the next ping interval; the link logs, goes to disconnected
    // and schedules retry 1 of 5.
    env.loop.advance(30s);  // the second pong never came
    EXPECT_TRUE(env.log.contains("WebSocketManager: Ping failed: no pong within 30 s"));
    EXPECT_EQ(states, (std::vector<ConnectionState>{{State::disconnected},
                                                    ConnectionState::reconnecting(1, 5)}));
}

// A server that acknowledges and hangs up at once is dialled ever later, as a refusing one is,
// and then given up on: the acknowledgement alone does not start the count over.
TEST_F(LinkTest, AServerThatAcknowledgesAndHangsUpIsDialledEverLater) {
    std::vector<double> dialledAt;
    const TimePoint start = env.loop.clock().now();
    activate();
    for (int i = 0; i < 40; ++i) {
        // Each new dial is acknowledged and then dropped at once; the timings still match the
        // refusing server, so a brief acknowledged link never resets the attempt count.
        if (dialledAt.size() < sockets.connections.size()) {
            dialledAt.push_back(toSeconds(env.loop.clock().now() - start));
            acknowledge();
            EXPECT_TRUE(link->isConnected());
            sockets.last().fail(SocketError::networkConnectionLost);
            env.loop.runUntilIdle();
        }
        env.loop.advance(1s);
    }
    EXPECT_EQ(dialledAt, (std::vector<double>{0, 1, 3, 7, 15, 31}));
    EXPECT_EQ(env.log.count("[General:7002]"), 1U);
}

// Once an acknowledged link has held for a ping interval, the next loss dials after a second
// again.
TEST_F(LinkTest, ALinkThatHoldsForAPingIntervalStartsTheBackOffOver) {
    // Answers the latest pong, if a ping went out, so the link is not dropped for a missing pong
    // during held; it then fails the socket as a lost network.
    const auto acknowledgeAndDropAfter = [&](Duration held) {
        acknowledge();
        env.loop.advance(held);
        if (!sockets.last().pongs.empty()) sockets.last().pongs.back()();
        sockets.last().fail(SocketError::networkConnectionLost);
        env.loop.runUntilIdle();
    };
    activate();
    acknowledgeAndDropAfter(0s);
    env.loop.advance(1s);
    ASSERT_EQ(sockets.connections.size(), 2U);
    // Held 29 s, less than a ping interval: the wait is not reset and doubles to two seconds.
    acknowledgeAndDropAfter(29s);
    env.loop.advance(1s);
    EXPECT_EQ(sockets.connections.size(), 2U);  // the second wait is two seconds
    env.loop.advance(1s);
    ASSERT_EQ(sockets.connections.size(), 3U);
    // Holding for stableConnectionTime resets the back-off, so the next dial follows after one
    // second.
    acknowledgeAndDropAfter(WebSocketManager::stableConnectionTime);
    env.loop.advance(1s);
    EXPECT_EQ(sockets.connections.size(), 4U);
}

TEST_F(LinkTest, TheOfflineQueueKeepsFiftyAndDropsTheFiftyFirst) {
    int refused = 0;
    // Without activation every send fails with notConnected, the 50 stored ones included, so all
    // 51 callbacks count one.
    for (int i = 0; i < 51; ++i) {
        link->send(audioPayload(), [&](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const WebSocketError& sendError) {
                // A bool added to an int counts 0 or 1.
                refused += sendError.kind() == WebSocketError::Kind::notConnected;
            }
        });
    }
    env.loop.runUntilIdle();
    EXPECT_EQ(link->offlineQueueSize(), 50U);
    EXPECT_EQ(refused, 51);
    EXPECT_TRUE(env.log.contains("WebSocketManager: Stored message in offline queue (50/50)"));
    EXPECT_EQ(env.log.count("WebSocketManager: Offline queue full, dropping message"), 1U);
}

// The connection request waits with the rest until the server acknowledges.
TEST_F(LinkTest, TheAcknowledgementFlushesTheQueueWithTheConnectionRequestFirst) {
    activate();
    link->send(audioPayload());
    env.loop.runUntilIdle();
    // Before the acknowledgement nothing reaches the socket; the connection request failed to send
    // and waits in the queue with the audio.
    EXPECT_TRUE(sockets.last().sent.empty());
    EXPECT_TRUE(env.log.contains(
        "WebSocketManager: Failed to send connection message: Not connected to server"));

    acknowledge();
    // After the flush the connection request goes first and the queued audio follows, two frames
    // in all.
    ASSERT_EQ(sockets.last().sent.size(), 2U);
    const auto request = nlohmann::json::parse(sockets.last().sent[0]);
    EXPECT_EQ(request["type"], "connection_request");
    EXPECT_EQ(request["metadata"]["sessionId"], link->sessionId());
    EXPECT_EQ(request["metadata"]["appVersion"], "2.1.0");
    EXPECT_EQ(request["metadata"]["deviceId"], "desk");
    EXPECT_EQ(nlohmann::json::parse(sockets.last().sent[1])["type"], "audio_data");
    EXPECT_EQ(link->offlineQueueSize(), 0U);
    EXPECT_EQ(env.log.count("WebSocketManager: Successfully sent queued message"), 2U);
}

TEST_F(LinkTest, WhatALeavingUserQueuedIsNeverSentOnTheNextConnection) {
    link->send(audioPayload());
    link->send(audioPayload());
    env.loop.runUntilIdle();
    ASSERT_EQ(link->offlineQueueSize(), 2U);

    // Clearing the queue is logged with the number of messages dropped, two here.
    link->forgetQueuedMessages();
    EXPECT_EQ(link->offlineQueueSize(), 0U);
    EXPECT_TRUE(
        env.log.contains("WebSocketManager: Dropped 2 queued messages of the user who left"));
    activate();
    acknowledge();
    // Whatever goes out after the next acknowledgement, none of the two forgotten audio frames is
    // among it.
    for (const auto& sent : sockets.last().sent) {
        EXPECT_NE(nlohmann::json::parse(sent)["type"], "audio_data");
    }
}

TEST_F(LinkTest, ReceivedMessagesArePublishedTextOrBinaryAndABadOneIsReportedOnce) {
    std::vector<ServerResponse> received;
    auto subscription = link->responseSubject().subscribe(
        [&](const ServerResponse& response) { received.push_back(response); });
    activate();
    // A durationMs of 50 is recorded in the serverProcessing stage as 0.05 seconds.
    acknowledge(
        R"({"type":"connection_ack","payload":{"id":"ack","durationMs":50},"timestamp":1})");
    // A truncated frame is not published; it is reported once with code 7003, and the frames
    // around it still arrive.
    sockets.last().receive("{\"type\":\"feedback\"", WebSocketMessage::Kind::text);
    sockets.last().receive(
        R"({"type":"feedback","payload":{"id":"f1","message":"Slow down"},"timestamp":2})",
        WebSocketMessage::Kind::text);
    env.loop.runUntilIdle();

    ASSERT_EQ(received.size(), 2U);
    // The acknowledgement itself is published as the first response.
    EXPECT_EQ(received[0].type, PayloadType::connectionAck);
    EXPECT_EQ(received[1].payload.message, "Slow down");
    EXPECT_EQ(env.log.count("[General:7003]"), 1U);
    EXPECT_EQ(monitor.stats(PipelineStage::serverProcessing).samples, std::vector<double>{0.05});
}

TEST_F(LinkTest, AHostThatDoesNotResolveIsReportedOnceAndNotRetried) {
    activate();
    // A host that does not resolve is logged with the socket's message and reported once as 7005,
    // with no retry in the next minute and no tip.
    sockets.last().fail(SocketError::cannotFindHost, "Host not found");
    env.loop.advance(60s);
    EXPECT_EQ(sockets.connections.size(), 1U);
    EXPECT_EQ(env.log.count("[General:7005]"), 1U);
    EXPECT_TRUE(env.log.contains("WebSocketManager: Receive error: Host not found"));
    EXPECT_TRUE(tips.shown.empty());
}

TEST_F(LinkTest, DisconnectClosesNormallyAndStartsNoRetry) {
    activate();
    acknowledge();
    recordStates();
    // Taken before disconnect so the closed socket can still be inspected afterwards.
    auto& opened = sockets.last();
    link->disconnect();
    env.loop.advance(60s);
    // 1000 is the WebSocket normal-closure code; afterwards the state only goes to disconnected,
    // the attempt count is back at zero and no new dial follows.
    EXPECT_EQ(opened.closedWith, 1000);
    EXPECT_TRUE(opened.dropped);
    EXPECT_EQ(states, std::vector<ConnectionState>{{State::disconnected}});
    EXPECT_EQ(link->reconnectAttempts(), 0);
    EXPECT_EQ(sockets.connections.size(), 1U);
}

TEST_F(LinkTest, ALostPathDisconnectsAndAReturningPathDialsAgain) {
    activate();
    acknowledge();
    sockets.pathUpdate(false);
    env.loop.runUntilIdle();
    EXPECT_FALSE(link->isConnected());
    // While no network path is reported, a direct connect() throws ConnectivityError instead of
    // dialling.
    EXPECT_THROW(link->connect(), ConnectivityError);
    env.loop.advance(60s);
    EXPECT_EQ(sockets.connections.size(), 1U);
    sockets.pathUpdate(true);
    env.loop.runUntilIdle();
    // When the path returns the link dials once more without being asked.
    EXPECT_EQ(sockets.connections.size(), 2U);
}

// Where the link dials, and whether the token goes with it.
TEST_F(LinkTest, TheTokenTravelsOnlyEncryptedOrToThisComputer) {
    struct Case {
        std::optional<std::string> serverURL;
        std::optional<std::string> token;
        std::string url;
        bool authorization;
    };
    // Loopback hosts over ws keep the token. Other ws hosts lose the Authorization header,
    // including one whose name only starts with 127. An empty token over wss still sends "Bearer
    // ". An address that does not parse falls back to the built-in one, and no token means no
    // header.
    const std::vector<Case> cases{
        {std::nullopt, "k", kBuiltIn, true},
        {"ws://127.0.0.1:9000/stream", "k", "ws://127.0.0.1:9000/stream", true},
        {"ws://[::1]:9000/stream", "k", "ws://[::1]:9000/stream", true},
        {"ws://stream.example.com/stream", "k", "ws://stream.example.com/stream", false},
        {"ws://127.example.com/stream", "k", "ws://127.example.com/stream", false},
        {"wss://stream.example.com/stream", "", "wss://stream.example.com/stream", true},
        {"not an address", "k", kBuiltIn, true},
        {std::nullopt, std::nullopt, kBuiltIn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverURL.value_or("(none)"));
        c.serverURL ? env.defaults.set("ServerURL", *c.serverURL)
                    : env.defaults.remove("ServerURL");
        c.token ? keychain.setPassword("com.tavrin.streaming.token", "", *c.token)
                : keychain.remove("com.tavrin.streaming.token", "");
        link = make();
        // Cleared so that activate() waits for this case's dial and last() refers to it.
        sockets.connections.clear();
        activate();

        const auto& headers = sockets.last().request.headers;
        EXPECT_EQ(sockets.last().request.url, c.url);
        std::vector<std::string> names;
        for (const auto& header : headers) names.push_back(header.first);
        // The header order is fixed: Authorization, when present, then the session ID, then the
        // app version.
        auto expected = std::vector<std::string>{"X-Session-ID", "X-App-Version"};
        if (c.authorization) expected.insert(expected.begin(), "Authorization");
        EXPECT_EQ(names, expected);
        if (c.authorization) {
            EXPECT_EQ(headers[0].second, "Bearer " + c.token.value_or(""));
        }
        const std::string session = headers[c.authorization ? 1 : 0].second;
        // Thirty-six characters is the textual UUID form, and it matches the link's own
        // sessionId().
        EXPECT_EQ(session.size(), 36U);
        EXPECT_EQ(session, link->sessionId());
        EXPECT_EQ(headers.back().second, "2.1.0");
    }
    // The two cases that lose the header are the plain ws dials to the non-loopback hosts.
    EXPECT_EQ(env.log.count("Authorization header left out"), 2U);  // once for each link
}

TEST_F(LinkTest, AnOldTokenInTheSettingsMovesToTheKeyStoreAndIsNeverLogged) {
    // The token is stored under the old ApiKey setting, and the server is a loopback ws address,
    // so the header is kept.
    env.defaults.set("ApiKey", "tok-7Q9Z");
    env.defaults.set("ServerURL", "ws://127.0.0.1:9/stream");
    activate();
    EXPECT_EQ(sockets.last().request.headers[0],
              (std::pair<std::string, std::string>{"Authorization", "Bearer tok-7Q9Z"}));
    // The value is copied into the keychain and removed from the settings, and it never shows up
    // in the log.
    EXPECT_EQ(keychain.password("com.tavrin.streaming.token", ""), "tok-7Q9Z");
    EXPECT_FALSE(env.defaults.stringValue("ApiKey"));
    EXPECT_FALSE(env.log.contains("tok-7Q9Z"));
}

}  // namespace
}  // namespace velko
