/*
 * Test doubles for the link layer. TipRecorder keeps every tip it is given. ScriptedSockets plays
 * the server side of each WebSocket, and the test drives it through the shared Opened record.
 * LinkParts wires a test environment, error manager, performance monitor, in-memory keychain and
 * credentials in the order each one needs the others.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/PipelinePerformanceMonitor.h"
#include "link/StreamingCredentials.h"
#include "link/SystemTips.h"
#include "link/WebSocket.h"
#include "model/TipDisplay.h"
#include "platform/MemoryKeychain.h"
#include "support/TestEnvironment.h"

namespace velko::test {

struct RecordedTip {
    std::string text;
    TipModel::TipType type;
};

// Collects tips from both interfaces into separate lists so a test can tell system tips from tips
// put on the display.
class TipRecorder final : public SystemTips, public TipDisplay {
public:
    void showSystemTip(const std::string& text, TipModel::TipType type) override {
        systemTips.push_back({text, type});
    }
    void displayTip(const TipModel& tip) override { shown.push_back(tip); }

    std::vector<RecordedTip> systemTips;
    std::vector<TipModel> shown;
};

// The test implementation of the link's socket layer: every connection is recorded and answers
// as the test scripts it, at once and on the calling thread.
class ScriptedSockets final : public WebSocketFactory, public NetworkReachability {
public:
    struct Connection;

    // A connection as the server side sees it.
    struct Opened {
        WebSocketRequest request;
        WebSocketEvents events;
        std::vector<std::string> sent;
        int pings = 0;
        // Pong callbacks are kept but not run, so a test decides whether and when each ping is
        // answered.
        std::vector<std::function<void()>> pongs;
        // Empty until cancel is called; then it holds the close code the client passed.
        std::optional<int> closedWith;
        // Set by the Connection destructor, so a test can see the client let go of its handle
        // while the Opened record, shared with the test, lives on.
        bool dropped = false;

        // Delivers bytes to the client as if the server had sent them, synchronously on the
        // caller's thread.
        void receive(const std::string& bytes,
                     WebSocketMessage::Kind kind = WebSocketMessage::Kind::binary) {
            events.onMessage({kind, bytes});
        }
        void fail(int code, std::string description = "failed") {
            events.onFailure({code, std::move(description)});
        }
    };

    struct Connection final : WebSocketConnection {
        explicit Connection(std::shared_ptr<Opened> state) : opened(std::move(state)) {}
        ~Connection() override { opened->dropped = true; }
        void sendBinary(std::string bytes, Completion done) override {
            opened->sent.push_back(std::move(bytes));
            // Completes at once with no error, so every send succeeds.
            done(std::nullopt);
        }
        void ping(std::function<void()> pong) override {
            ++opened->pings;
            opened->pongs.push_back(std::move(pong));
        }
        void cancel(int closeCode) override { opened->closedWith = closeCode; }
        std::shared_ptr<Opened> opened;
    };

    std::unique_ptr<WebSocketConnection> open(const WebSocketRequest& request,
                                              WebSocketEvents events) override {
        auto opened = std::make_shared<Opened>();
        opened->request = request;
        opened->events = std::move(events);
        connections.push_back(opened);
        // With refuseAll set, onFailure runs inside open, before the caller holds the returned
        // connection, so the client must cope with a failure reported before open returns.
        if (refuseAll) opened->fail(SocketError::cannotConnectToHost, "Connection refused");
        return std::make_unique<Connection>(opened);
    }

    Subscription monitor(std::function<void(bool)> update) override {
        pathUpdate = std::move(update);
        // The current reachability is reported synchronously on subscription; changing satisfied
        // later has no effect until the test calls pathUpdate itself.
        pathUpdate(satisfied);
        // Cancelling clears pathUpdate; the lambda captures this, so the sockets object must
        // outlive the subscription.
        return Subscription([this] { pathUpdate = nullptr; });
    }

    // Refers to the most recently opened connection.
    Opened& last() { return *connections.back(); }

    std::vector<std::shared_ptr<Opened>> connections;
    std::function<void(bool)> pathUpdate;
    bool satisfied = true;
    bool refuseAll = false;
};

// What the link is built over in tests: the platform on a virtual clock, an error manager whose
// tips are recorded, a monitor, a key store in memory and the credentials kept there.
struct LinkParts {
    // Members are initialised in declaration order: errors needs env and tips, the monitor needs
    // all three and keys needs keychain, so reordering these fields would pass unbuilt objects.
    TestEnvironment env;
    TipRecorder tips;
    ErrorManager errors{env.loop, &tips};
    // The memory reader always reports one byte, so the memory check never finds high usage.
    PipelinePerformanceMonitor monitor{{env.loop, env.defaults, tips, errors, env.notifications,
                                        [] { return std::optional<uint64_t>(1); }}};
    MemoryKeychain keychain;
    KeychainManager keys{keychain};
    StreamingCredentials credentials{keys, env.defaults, env.pool, env.loop};
};

}  // namespace velko::test
