#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Subscription.h"

namespace velko {

// Why a socket operation failed, with the codes the link classifies by.
struct SocketError {
    static constexpr int cancelled = -999;  // closed by us
    static constexpr int timedOut = -1001;
    static constexpr int cannotFindHost = -1003;         // the name does not resolve
    static constexpr int cannotConnectToHost = -1004;    // refused
    static constexpr int networkConnectionLost = -1005;  // closed by the peer
    static constexpr int notConnectedToInternet = -1009;
    static constexpr int badServerResponse = -1011;  // the handshake was refused
    static constexpr int unknown = -1;

    int code = unknown;
    std::string description;

    // A time-out, a refusal, a peer that went away or no network: worth dialling again.
    bool isConnectionLoss() const {
        return code == timedOut || code == cannotConnectToHost || code == networkConnectionLost ||
               code == notConnectedToInternet;
    }
};

// What opens a connection: the address and the handshake's headers, in order.
struct WebSocketRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    Duration timeout = std::chrono::seconds(60);
    // The largest message taken, in bytes; a server that sends (or announces) a larger one is
    // hung up on before it is read, and the connection fails as lost. Zero: no limit.
    std::size_t maxMessageBytes = 0;
};

// One message as it arrived: text frames hold UTF-8.
struct WebSocketMessage {
    enum class Kind { binary, text };
    Kind kind = Kind::binary;
    std::string bytes;
};

// What a connection reports, on a thread of the device layer's own: each message in order, and
// the one failure that ends the connection (a close by either side included).
struct WebSocketEvents {
    std::function<void(WebSocketMessage)> onMessage;
    std::function<void(SocketError)> onFailure;
};

// One WebSocket connection. Calls return at once and may come from any thread; completions run
// on the device layer's thread. After the owner drops it, no event or completion arrives.
class WebSocketConnection {
public:
    using Completion = std::function<void(std::optional<SocketError>)>;

    virtual ~WebSocketConnection() = default;
    // One binary frame; `done` gets the failure, or nothing once it is written.
    virtual void sendBinary(std::string bytes, Completion done) = 0;
    // A ping; `pong` runs when the pong arrives.
    virtual void ping(std::function<void()> pong) = 0;
    // Closes with `closeCode`; the connection then reports the cancelled code.
    virtual void cancel(int closeCode) = 0;
};

// Opens connections. The connection starts at once.
class WebSocketFactory {
public:
    virtual ~WebSocketFactory() = default;
    virtual std::unique_ptr<WebSocketConnection> open(const WebSocketRequest& request,
                                                      WebSocketEvents events) = 0;
};

// Whether the machine has a usable network path. Where nothing can tell, it has.
class NetworkReachability {
public:
    virtual ~NetworkReachability() = default;
    // Reports the current path soon after, then every change, on any thread, until the
    // subscription ends (which waits for a report under way).
    virtual Subscription monitor(std::function<void(bool satisfied)> update) = 0;
};

}  // namespace velko
