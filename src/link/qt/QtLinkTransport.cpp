#include "link/qt/QtLinkTransport.h"

#include <QNetworkInformation>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <mutex>

#include "platform/qt/QueuedCall.h"

namespace velko {
namespace {

// Runs `work` on the transport's thread.
template <class Work>
void onLinkThread(QObject* context, Work work) {
    invokeQueued(context, std::move(work));
}

SocketError socketErrorOf(QAbstractSocket::SocketError error, const QString& text) {
    const std::string description = text.toStdString();
    switch (error) {
        case QAbstractSocket::SocketTimeoutError: return {SocketError::timedOut, description};
        case QAbstractSocket::ConnectionRefusedError:
            return {SocketError::cannotConnectToHost, description};
        case QAbstractSocket::RemoteHostClosedError:
            return {SocketError::networkConnectionLost, description};
        case QAbstractSocket::NetworkError:
            return {SocketError::notConnectedToInternet, description};
        case QAbstractSocket::HostNotFoundError: return {SocketError::cannotFindHost, description};
        default: return {SocketError::badServerResponse, description};
    }
}

// What the owner and the socket's thread share: the events, until the owner lets go. The lock
// is held while an event is handed over, so that none arrives once the owner has let go.
struct SocketChannel {
    std::mutex mutex;
    WebSocketEvents events;
    bool open = true;
    bool failed = false;  // one failure ends the connection

    void message(WebSocketMessage message) {
        std::lock_guard lock(mutex);
        if (open && !failed) events.onMessage(std::move(message));
    }
    void fail(SocketError error) {
        std::lock_guard lock(mutex);
        if (!open || failed) return;
        failed = true;
        events.onFailure(std::move(error));
    }
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    bool isOpen() {
        std::lock_guard lock(mutex);
        return open;
    }
};

class QtWebSocketConnection final : public WebSocketConnection {
public:
    QtWebSocketConnection(QObject* context, const WebSocketRequest& request, WebSocketEvents events)
        : context_(context), channel_(std::make_shared<SocketChannel>()) {
        channel_->events = std::move(events);
        onLinkThread(context_, [socket = socket_, channel = channel_, request] {
            socket->reset(new QWebSocket());
            wire(**socket, channel, request.timeout);
            limit(**socket, request.maxMessageBytes);
            (*socket)->open(networkRequest(request));
        });
    }

    ~QtWebSocketConnection() override {
        channel_->close();
        onLinkThread(context_, [socket = socket_] { socket->reset(); });
    }

    void sendBinary(std::string bytes, Completion done) override {
        onLinkThread(context_, [socket = socket_, channel = channel_, bytes = std::move(bytes),
                                done = std::move(done)] {
            QWebSocket* ws = socket->get();
            const bool up = ws && ws->state() == QAbstractSocket::ConnectedState;
            const qint64 written =
                up ? ws->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size()))) : -1;
            if (!channel->isOpen()) return;
            if (written == qint64(bytes.size())) return done(std::nullopt);
            done(SocketError{SocketError::networkConnectionLost, "The socket is not connected"});
        });
    }

    void ping(std::function<void()> pong) override {
        onLinkThread(context_, [socket = socket_, channel = channel_, pong = std::move(pong)] {
            QWebSocket* ws = socket->get();
            if (!ws) return;
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(ws, &QWebSocket::pong, ws, [once, channel, pong] {
                QObject::disconnect(*once);
                if (channel->isOpen()) pong();
            });
            ws->ping();
        });
    }

    void cancel(int closeCode) override {
        onLinkThread(context_, [socket = socket_, channel = channel_, closeCode] {
            if (QWebSocket* ws = socket->get()) {
                ws->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
            }
            channel->fail({SocketError::cancelled, "cancelled"});
        });
    }

private:
    static QNetworkRequest networkRequest(const WebSocketRequest& request) {
        QNetworkRequest network(QUrl(QString::fromStdString(request.url)));
        for (const auto& [name, value] : request.headers) {
            network.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        }
        return network;
    }

    // Qt checks a frame's announced length before it reads the frame, and a message's as its
    // frames add up: a larger one closes the connection (1009) with nothing of it kept.
    static void limit(QWebSocket& ws, std::size_t maxMessageBytes) {
        if (maxMessageBytes == 0) return;
        ws.setMaxAllowedIncomingFrameSize(maxMessageBytes);
        ws.setMaxAllowedIncomingMessageSize(maxMessageBytes);
    }

    // What a hang-up says: a message over the limit is named as such.
    static SocketError lossOf(const QWebSocket& ws) {
        if (ws.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
            return {SocketError::networkConnectionLost,
                    "The server sent a message larger than " +
                        std::to_string(ws.maxAllowedIncomingMessageSize()) +
                        " bytes; the connection was closed"};
        }
        return {SocketError::networkConnectionLost, "The network connection was lost."};
    }

    // A connection not made within the request's time-out fails as timed out.
    static void wire(QWebSocket& ws, const std::shared_ptr<SocketChannel>& channel,
                     Duration timeout) {
        QObject::connect(&ws, &QWebSocket::binaryMessageReceived, &ws,
                         [channel](const QByteArray& data) {
                             channel->message({WebSocketMessage::Kind::binary, data.toStdString()});
                         });
        QObject::connect(
            &ws, &QWebSocket::textMessageReceived, &ws, [channel](const QString& text) {
                channel->message({WebSocketMessage::Kind::text, text.toUtf8().toStdString()});
            });
        QObject::connect(&ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &ws,
                         [channel, socket = &ws](QAbstractSocket::SocketError error) {
                             channel->fail(socketErrorOf(error, socket->errorString()));
                         });
        // Qt tells of a failed dial as a disconnection first, then the error: the error, if one
        // comes, is the one that counts.
        QObject::connect(&ws, &QWebSocket::disconnected, &ws, [channel, socket = &ws] {
            QMetaObject::invokeMethod(
                socket, [channel, loss = lossOf(*socket)] { channel->fail(loss); },
                Qt::QueuedConnection);
        });
        auto* deadline = new QTimer(&ws);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, &ws, [channel, socket = &ws] {
            if (socket->state() == QAbstractSocket::ConnectedState) return;
            channel->fail({SocketError::timedOut, "The request timed out."});
            socket->abort();
        });
        deadline->start(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    }

    QObject* context_;
    std::shared_ptr<SocketChannel> channel_;
    // Made, used and destroyed on the transport's thread only.
    std::shared_ptr<std::unique_ptr<QWebSocket>> socket_ =
        std::make_shared<std::unique_ptr<QWebSocket>>();
};

// The reachability reports of one monitor, until it ends.
struct PathReports {
    std::mutex mutex;
    std::function<void(bool)> update;
    bool live = true;

    void report(bool satisfied) {
        std::lock_guard lock(mutex);
        if (live) update(satisfied);
    }
};

bool pathSatisfied() {
    const QNetworkInformation* info = QNetworkInformation::instance();
    return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

}  // namespace

QtLinkTransport::QtLinkTransport() {
    thread_.setObjectName("velko-link");
}

QtLinkTransport::~QtLinkTransport() {
    if (!context_) return;
    // The thread quits from its own queue, after every call queued before (a connection's socket
    // to destroy, the context): quit() from here could overtake them, and what they would free
    // would be lost with the thread, a socket left open among it.
    onLinkThread(context_, [context = context_, thread = &thread_] {
        delete context;
        thread->quit();
    });
    thread_.wait();
}

QObject* QtLinkTransport::context() {
    std::call_once(started_, [this] {
        context_ = new QObject();
        context_->moveToThread(&thread_);
        thread_.start();
        onLinkThread(context_, [] { QNetworkInformation::loadDefaultBackend(); });
    });
    return context_;
}

std::unique_ptr<WebSocketConnection> QtLinkTransport::open(const WebSocketRequest& request,
                                                           WebSocketEvents events) {
    return std::make_unique<QtWebSocketConnection>(context(), request, std::move(events));
}

Subscription QtLinkTransport::monitor(std::function<void(bool satisfied)> update) {
    auto reports = std::make_shared<PathReports>();
    reports->update = std::move(update);
    auto connection = std::make_shared<QMetaObject::Connection>();
    QObject* const where = context();
    onLinkThread(where, [reports, connection, context = where] {
        if (const auto* info = QNetworkInformation::instance()) {
            *connection = QObject::connect(info, &QNetworkInformation::reachabilityChanged, context,
                                           [reports] { reports->report(pathSatisfied()); });
        }
        reports->report(pathSatisfied());
    });
    return Subscription([reports, connection, context = where] {
        {
            std::lock_guard lock(reports->mutex);
            reports->live = false;
        }
        onLinkThread(context, [connection] { QObject::disconnect(*connection); });
    });
}

}  // namespace velko
