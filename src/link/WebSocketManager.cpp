/*
 * Runs the streaming link with all its state on the main loop: socket messages and failures, pongs
 * and send completions are posted back there through onMain, guarded by lifetime_. activate loads
 * the token and then follows reachability, and a satisfied path calls connect, which opens the
 * socket, starts the ping timer and sends a connection request. The link counts as connected only
 * once a connectionAck arrives; that also flushes the offline queue and starts the timer that
 * resets the retry count. A connection-loss send error, a connection-loss receive error or a
 * missed pong go through loseConnection to scheduleReconnect, which backs off by doubling until it
 * sets the failed state.
 */
#include "link/WebSocketManager.h"

#include <unistd.h>

#include <array>
#include <cmath>

#include "link/LinkAddress.h"
#include "model/SettingKeys.h"
#include "platform/Log.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

// Only serverError keeps the given message; the other kinds have fixed texts.
std::string linkErrorText(WebSocketError::Kind kind, const std::string& message) {
    switch (kind) {
        case WebSocketError::Kind::serverError: return "Server error: " + message;
        case WebSocketError::Kind::notConnected: return "Not connected to server";
        case WebSocketError::Kind::encodingFailed: return "Failed to encode data";
    }
    return message;
}

// Gets the text of a stored exception by rethrowing it and catching it as std::exception.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    }
}

}  // namespace

WebSocketError::WebSocketError(Kind kind, const std::string& message)
    : std::runtime_error(linkErrorText(kind, message)), kind_(kind) {}

std::string WebSocketManager::localHostName() {
    std::array<char, 256> name{};
    // Passing one byte less than the zeroed buffer keeps the last byte zero, so the name stays
    // terminated even when it is cut short; a failed call yields "localhost".
    if (gethostname(name.data(), name.size() - 1) != 0) return "localhost";
    return name.data();
}

// The session id is fixed for the manager's life and goes into both the handshake headers and the
// connection payload.
WebSocketManager::WebSocketManager(Services services)
    : services_(std::move(services)),
      sessionId_(Uuid::random()),
      responses_(services_.loop),
      state_(ConnectionState{}, services_.loop) {}

WebSocketManager::~WebSocketManager() {
    // Ending the reachability subscription first stops path reports; dropping the connection then
    // stops its events and completions.
    pathMonitor_.reset();
    connection_.reset();
}

template <class... Args>
std::function<void(Args...)> WebSocketManager::onMain(std::function<void(Args...)> work) {
    auto guarded = lifetime_.guard(std::move(work));
    // The arguments are copied into the posted call, so they outlive the device layer's call that
    // delivered them.
    return [&loop = services_.loop, guarded](Args... args) {
        loop.post([guarded, args...]() mutable { guarded(args...); });
    };
}

void WebSocketManager::activate() {
    if (activated_) return;
    activated_ = true;
    // The token is loaded before the first dial so makeConnectionRequest can read it through
    // token(); the value passed here is not needed.
    services_.credentials.load(lifetime_.guard([this](const std::optional<std::string>&) {
        // The first reachability report, run on the main loop, dials through handlePathUpdate.
        pathMonitor_ = services_.network.monitor(
            onMain(std::function<void(bool)>([this](bool up) { handlePathUpdate(up); })));
    }));
}

std::string WebSocketManager::serverURL() const {
    const auto stored = services_.defaults.stringValue(settings::serverURL.key);
    // A stored value that does not parse as a link address, or no value at all, falls back to
    // builtInURL.
    return stored && LinkAddress::parse(*stored) ? *stored : services_.builtInURL;
}

// --- Connecting ---------------------------------------------------------------------------------

// An earlier connection is dropped: none of its events arrive any more.
void WebSocketManager::connect() {
    // Only an acknowledged link returns early; while still waiting for the ack, a new call opens a
    // fresh connection and drops the one before.
    if (isConnected_) return;
    // The callers in scheduleReconnect's timer and in handlePathUpdate catch this.
    if (!hasNetworkConnectivity_) throw ConnectivityError();
    connection_ = services_.sockets.open(makeConnectionRequest(), events());
    // Without this, a pong still awaited on the dropped connection would make the first ping here
    // count as missed.
    awaitingPong_ = false;
    setState({ConnectionState::Case::connecting});
    pingTimer_ = services_.loop.scheduleRepeating(pingInterval, [this] { pingServer(); });
    // isConnected_ is still false here, so the request waits in the offline queue until the ack
    // flushes it.
    sendConnectionMessage();
}

WebSocketEvents WebSocketManager::events() {
    return {onMain(std::function<void(WebSocketMessage)>(
                [this](const WebSocketMessage& message) { handleReceiveResult(message); })),
            onMain(std::function<void(SocketError)>(
                [this](const SocketError& error) { handleReceiveError(error); }))};
}

WebSocketRequest WebSocketManager::makeConnectionRequest() const {
    // The timeout and the 1 MB message limit come from the class constants.
    WebSocketRequest request{serverURL(), {}, requestTimeout, maxMessageBytes};
    // The token is added only when one is stored and the address may carry it.
    if (const auto token = services_.credentials.token(); token && mayCarryToken(request.url)) {
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    }
    request.headers.emplace_back("X-Session-ID", sessionId_);
    request.headers.emplace_back("X-App-Version", services_.appVersion);
    return request;
}

// The token travels only where nobody on the way can read it: encrypted, or to this computer.
bool WebSocketManager::mayCarryToken(const std::string& url) const {
    const auto address = LinkAddress::parse(url);
    // An address that does not parse counts as neither, so it gets no token.
    if (address && (address->scheme == "wss" || address->isLoopback())) return true;
    // The warning is logged once per manager; the flag is mutable because this method is const.
    if (!toldTokenLeftOut_) {
        toldTokenLeftOut_ = true;
        Log::line("⚠️", "LINK",
                  "Authorization header left out: the streaming address is neither wss:// nor "
                  "on this computer, so the token would travel in the clear");
    }
    return false;
}

ServerPayload WebSocketManager::makeConnectionPayload() const {
    ServerPayload payload;
    payload.type = PayloadType::connectionRequest;
    payload.metadata.timestamp = secondsSince1970(services_.loop.clock().wallNow());
    payload.metadata.deviceId = services_.hostName;
    payload.metadata.sessionId = sessionId_;
    payload.metadata.appVersion = services_.appVersion;
    return payload;
}

// Until the server acknowledges, the request waits in the offline queue.
void WebSocketManager::sendConnectionMessage() {
    // Because the link is not yet acknowledged, this completion gets the notConnected error at
    // once and logs it, even though the payload stays queued.
    send(makeConnectionPayload(), [](const std::exception_ptr& error) {
        if (error) {
            Log::print("WebSocketManager: Failed to send connection message: " + describe(error));
        }
    });
}

void WebSocketManager::disconnect() {
    // All three timers stop, so no pending retry or stable-time reset acts after a deliberate
    // disconnect.
    pingTimer_.cancel();
    reconnectTimer_.cancel();
    stableTimer_.cancel();
    // The count starts over, so a later loss waits the first delay again.
    reconnectAttempts_ = 0;
    // 1000 is the WebSocket normal-closure code.
    if (connection_) connection_->cancel(1000);
    // Once dropped, this connection reports nothing more, not even its cancelled failure, so the
    // state is set here directly.
    connection_.reset();
    isConnected_ = false;
    setState({ConnectionState::Case::disconnected});
}

void WebSocketManager::scheduleReconnect() {
    // Reached on the sixth call in a row without a reset, after five dials have failed.
    if (reconnectAttempts_ >= maxReconnectAttempts) {
        setState({ConnectionState::Case::failed});
        report(7002, ErrorSeverity::error,
               "Failed to connect to server after " + std::to_string(maxReconnectAttempts) +
                   " attempts",
               "Check your network connection and try again later", std::nullopt);
        return;
    }
    // The delay is 1 s times 2 to the attempt count: counts 0 to 4 give 1, 2, 4, 8 and 16 s.
    const Duration delay = baseReconnectDelay * (1 << reconnectAttempts_);
    ++reconnectAttempts_;
    reconnectTimer_ = services_.loop.scheduleOnce(delay, [this] {
        try {
            connect();
        } catch (const ConnectivityError&) {
            // A dial refused for lack of network uses up an attempt and waits the next, longer
            // delay.
            scheduleReconnect();
        }
    });
    // The state shows the count after the increment: the first retry reports 1 of 5.
    setState(ConnectionState::reconnecting(reconnectAttempts_, maxReconnectAttempts));
}

// --- Sending ------------------------------------------------------------------------------------

void WebSocketManager::send(ServerPayload payload, SendCompletion done) {
    // Callers may be on any thread; the queue, the flags and the connection are touched only on
    // the main loop.
    services_.loop.dispatch(
        lifetime_.guard([this, payload = std::move(payload), done = std::move(done)]() mutable {
            sendOnMain(std::move(payload), std::move(done));
        }));
}

void WebSocketManager::sendOnMain(ServerPayload payload, SendCompletion done) {
    const auto finish = [done](std::exception_ptr error) {
        if (done) done(std::move(error));
    };
    if (!isConnected_) {
        // A full queue drops the payload, but the caller gets the same notConnected error as for a
        // queued one.
        if (offlineQueue_.size() >= maxOfflineQueueSize) {
            Log::print("WebSocketManager: Offline queue full, dropping message");
        } else {
            offlineQueue_.push_back(std::move(payload));
            Log::print("WebSocketManager: Stored message in offline queue (" +
                       std::to_string(offlineQueue_.size()) + "/" +
                       std::to_string(maxOfflineQueueSize) + ")");
        }
        finish(std::make_exception_ptr(WebSocketError(WebSocketError::Kind::notConnected)));
        return;
    }
    std::string bytes;
    try {
        bytes = encode(payload);
    } catch (const PayloadEncodingError& error) {
        // An encoding failure is reported as a warning and leaves the link up.
        handleSendError(error.what(), false);
        finish(std::current_exception());
        return;
    }
    if (!connection_) return finish(nullptr);
    connection_->sendBinary(
        std::move(bytes),
        onMain(std::function<void(std::optional<SocketError>)>(
            [this, finish](const std::optional<SocketError>& error) {
                if (!error) return finish(nullptr);
                // Only the connection-loss codes drop the link and dial again; any other send
                // failure is reported as a warning.
                handleSendError(error->description, error->isConnectionLoss());
                finish(std::make_exception_ptr(std::runtime_error(error->description)));
            })));
}

void WebSocketManager::forgetQueuedMessages() {
    if (offlineQueue_.empty()) return;
    Log::print("WebSocketManager: Dropped " + std::to_string(offlineQueue_.size()) +
               " queued messages of the user who left");
    offlineQueue_.clear();
}

// Each held message goes out on its own; one that finds the link down again is held again.
void WebSocketManager::flushOfflineQueue() {
    if (offlineQueue_.empty()) return;
    Log::print("WebSocketManager: Sending " + std::to_string(offlineQueue_.size()) +
               " queued messages");
    // The queue is emptied before sending, so a payload that finds the link down again goes into
    // the new queue, not into the list being walked.
    auto held = std::exchange(offlineQueue_, {});
    for (auto& payload : held) {
        // Each payload goes through send again, so it checks isConnected_ anew when it runs.
        send(std::move(payload), [](const std::exception_ptr& error) {
            Log::print(error ? "WebSocketManager: Failed to send queued message: " + describe(error)
                             : std::string("WebSocketManager: Successfully sent queued message"));
        });
    }
}

void WebSocketManager::handleSendError(const std::string& description, bool connectionLoss) {
    if (connectionLoss) return loseConnection();
    report(7004, ErrorSeverity::warning, "Failed to send data to server", std::nullopt,
           description);
}

// --- Receiving ----------------------------------------------------------------------------------

void WebSocketManager::handleReceiveResult(const WebSocketMessage& message) {
    handleIncomingData(message.bytes);
}

void WebSocketManager::handleIncomingData(const std::string& bytes) {
    ServerResponse response;
    try {
        // A message that does not decode is reported and dropped; the link stays up and it is not
        // published.
        response = decodeServerResponse(bytes);
    } catch (const PayloadDecodingError& error) {
        report(7003, ErrorSeverity::warning, "Failed to decode server response", std::nullopt,
               error.what());
        return;
    }
    if (response.type == PayloadType::connectionAck) {
        isConnected_ = true;
        // If the link lasts stableConnectionTime, the retry count resets; a loss before then
        // cancels the timer so the backoff keeps growing.
        stableTimer_ =
            services_.loop.scheduleOnce(stableConnectionTime, [this] { reconnectAttempts_ = 0; });
        setState({ConnectionState::Case::connected});
        // The flush comes after isConnected_ is set, so the queued payloads go out rather than
        // back into the queue.
        flushOfflineQueue();
    }
    if (response.payload.durationMs) {
        // durationMs is in milliseconds and recorded in seconds: 50 becomes 0.05.
        services_.monitor.recordLatency(PipelineStage::serverProcessing,
                                        static_cast<double>(*response.payload.durationMs) / 1000);
    }
    // Every decoded response is published, the acknowledgement included.
    responses_.send(response);
}

void WebSocketManager::handleReceiveError(const SocketError& error) {
    // The cancelled code follows our own cancel, so no reconnect is scheduled.
    if (error.code == SocketError::cancelled) {
        stableTimer_.cancel();
        isConnected_ = false;
        setState({ConnectionState::Case::disconnected});
        return;
    }
    Log::print("WebSocketManager: Receive error: " + error.description);
    if (error.isConnectionLoss()) return loseConnection();
    report(7005, ErrorSeverity::warning, "Error receiving data from server", std::nullopt,
           error.description);
}

void WebSocketManager::loseConnection() {
    // Cancelling the stable timer keeps a short-lived connection from resetting the retry count.
    stableTimer_.cancel();
    isConnected_ = false;
    setState({ConnectionState::Case::disconnected});
    scheduleReconnect();
}

void WebSocketManager::publish(const ServerResponse& response) {
    // Published as it is, without decoding or latency recording.
    responses_.send(response);
}

// --- Keeping the link ---------------------------------------------------------------------------

// A pong still awaited when the next ping is due did not come within the interval.
void WebSocketManager::pingServer() {
    // Before the acknowledgement no ping goes out.
    if (!isConnected_ || !connection_) return;
    // The flag is still set one interval after the last ping: a ping at 30 s with no pong by 60 s
    // counts as a loss.
    if (awaitingPong_) {
        awaitingPong_ = false;
        Log::print(
            "WebSocketManager: Ping failed: no pong within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pingInterval).count()) +
            " s");
        return loseConnection();
    }
    awaitingPong_ = true;
    // The pong clears the flag on the main loop.
    connection_->ping(onMain(std::function<void()>([this] { awaitingPong_ = false; })));
}

void WebSocketManager::handlePathUpdate(bool satisfied) {
    hasNetworkConnectivity_ = satisfied;
    // Any satisfied report while not acknowledged dials, replacing a connection that is still
    // opening.
    if (satisfied && !isConnected_) {
        try {
            connect();
        } catch (const ConnectivityError&) {
            // The next satisfied path dials again.
        }
        return;
    }
    // A lost path only marks the link down; no reconnect is scheduled, and the next satisfied
    // report dials.
    if (!satisfied && isConnected_) {
        stableTimer_.cancel();
        isConnected_ = false;
        setState({ConnectionState::Case::disconnected});
    }
}

void WebSocketManager::report(int code, ErrorSeverity severity, std::string message,
                              std::optional<std::string> recovery,
                              std::optional<std::string> underlying) {
    VelkoError error;
    error.code = code;
    error.severity = severity;
    error.message = std::move(message);
    error.recoverySuggestion = std::move(recovery);
    // The same text fills both fields of the underlying error.
    if (underlying) error.underlyingError = UnderlyingError{*underlying, *underlying};
    services_.errors.handleError(error);
}

}  // namespace velko
