#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/ErrorManager.h"
#include "link/PipelinePerformanceMonitor.h"
#include "link/ServerPayload.h"
#include "link/StreamingCredentials.h"
#include "link/StreamingLink.h"
#include "link/WebSocket.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/Subject.h"
#include "platform/UserDefaults.h"

namespace velko {

// A send that could not go out.
class WebSocketError : public std::runtime_error {
public:
    enum class Kind { serverError, notConnected, encodingFailed };
    explicit WebSocketError(Kind kind, const std::string& message = {});
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// `connect` while the machine has no network ("com.tavrin.websocket", 1001).
class ConnectivityError : public std::runtime_error {
public:
    static constexpr const char* domain = "com.tavrin.websocket";
    static constexpr int code = 1001;
    ConnectivityError() : std::runtime_error("No network connectivity available") {}
};

// The one connection to the maker's streaming server. It counts as connected only once the
// server acknowledges; it holds up to 50 messages while not connected, pings every 30 s, dials
// again after a loss at 1, 2, 4, 8 and 16 s (the count starts over only once a connection has
// stayed up for a ping interval, so a server that acknowledges and hangs up is not dialled
// ever faster), refuses messages over 1 MB, and follows the network's reachability. Received
// responses, and the stub server's, are published on `responseSubject`.
//
// Nothing is dialled until activate(): the first use that needs the link. Its state lives on the
// main loop; send() may come from any thread.
class WebSocketManager final : public StreamingLink {
public:
    struct Services {
        MainLoop& loop;
        UserDefaults& defaults;  // "ServerURL"
        ErrorManager& errors;
        PipelinePerformanceMonitor& monitor;
        StreamingCredentials& credentials;
        WebSocketFactory& sockets;
        NetworkReachability& network;
        std::string builtInURL;  // where the link goes without a "ServerURL"
        std::string appVersion;
        std::string hostName;
    };

    static constexpr int maxReconnectAttempts = 5;
    static constexpr Duration baseReconnectDelay = std::chrono::seconds(1);
    static constexpr Duration pingInterval = std::chrono::seconds(30);
    static constexpr size_t maxOfflineQueueSize = 50;
    static constexpr Duration requestTimeout = std::chrono::seconds(60);
    // A feedback message with its suggestions is a few kilobytes.
    static constexpr size_t maxMessageBytes = 1024 * 1024;
    // How long an acknowledged connection must last before a loss dials from the first delay.
    static constexpr Duration stableConnectionTime = pingInterval;

    // The computer's name as the messages carry it.
    static std::string localHostName();

    explicit WebSocketManager(Services services);
    ~WebSocketManager() override;
    WebSocketManager(const WebSocketManager&) = delete;
    WebSocketManager& operator=(const WebSocketManager&) = delete;

    // Brings the link to life: reads the token, then follows reachability, whose first report
    // dials. Later calls do nothing. Main thread.
    void activate() override;

    // "ServerURL" when it holds a ws:// or wss:// address, else the built-in one.
    std::string serverURL() const;
    // Main thread. Throws ConnectivityError while the network is away.
    void connect() override;
    void disconnect() override;
    void scheduleReconnect();
    // Sends or queues `payload`; any thread.
    void send(ServerPayload payload, SendCompletion done = {}) override;
    // Hands a response made here (the stub's) to the subscribers. Main thread.
    void publish(const ServerResponse& response);
    void pingServer();

    WebSocketRequest makeConnectionRequest() const;
    ServerPayload makeConnectionPayload() const;

    Stream<ServerResponse> responseSubject() const override { return responses_.stream(); }
    Stream<ConnectionState> connectionStateSubject() const override { return state_.stream(); }
    const std::string& sessionId() const override { return sessionId_; }

    // Main thread.
    bool isConnected() const { return isConnected_; }
    bool hasNetworkConnectivity() const { return hasNetworkConnectivity_; }
    int reconnectAttempts() const { return reconnectAttempts_; }
    size_t offlineQueueSize() const { return offlineQueue_.size(); }
    // What was held for the server belongs to the user who queued it: when they leave the
    // account it is dropped, never sent on the next user's connection.
    void forgetQueuedMessages();

private:
    void sendOnMain(ServerPayload payload, SendCompletion done);
    void sendConnectionMessage();
    void flushOfflineQueue();
    WebSocketEvents events();
    void handleReceiveResult(const WebSocketMessage& message);
    void handleIncomingData(const std::string& bytes);
    void handleSendError(const std::string& description, bool connectionLoss);
    void handleReceiveError(const SocketError& error);
    void handlePathUpdate(bool satisfied);
    void loseConnection();
    void setState(ConnectionState state) { state_.set(state); }
    void report(int code, ErrorSeverity severity, std::string message,
                std::optional<std::string> recovery, std::optional<std::string> underlying);
    bool mayCarryToken(const std::string& url) const;
    // Runs `work` on the main loop while the manager lives.
    template <class... Args>
    std::function<void(Args...)> onMain(std::function<void(Args...)> work);

    Services services_;
    const std::string sessionId_;
    std::unique_ptr<WebSocketConnection> connection_;
    bool activated_ = false;
    bool isConnected_ = false;
    bool hasNetworkConnectivity_ = true;
    bool awaitingPong_ = false;
    mutable bool toldTokenLeftOut_ = false;
    int reconnectAttempts_ = 0;
    std::deque<ServerPayload> offlineQueue_;
    Subject<ServerResponse> responses_;
    Published<ConnectionState> state_;
    TimerHandle reconnectTimer_;
    TimerHandle pingTimer_;
    TimerHandle stableTimer_;
    Subscription pathMonitor_;
    Lifetime lifetime_;
};

}  // namespace velko
