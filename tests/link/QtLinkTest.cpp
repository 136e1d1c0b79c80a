/*
 * Drives the Qt WebSocket link against real local servers that live on a ServerThread. Plain TCP
 * servers either record the opening handshake or answer it and flood an oversized frame, and a
 * QWebSocketServer records frames and sends what a test asks. Server callbacks run on the server
 * thread and write into Seen under its mutex, while the test's thread polls through
 * env.loop.runUntil and Seen's copying accessors. Each test starts its listener first, so the
 * chosen port can go into the URL that makeLink stores before activating the manager. The last
 * tests check QtScreenData's JPEG round trip and the built-in address.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include "platform/Json.h"

#include "link/LinkDoubles.h"
#include "link/ProcessMemory.h"
#include "link/WebSocketManager.h"
#include "link/qt/QtLinkTransport.h"
#include "link/qt/QtScreenData.h"
#include "platform/MemoryKeychain.h"
#include "platform/qt/QueuedCall.h"
#include "support/RealTimeLimit.h"
#include "support/TestEnvironment.h"
#include "support/qt/QtTestApplication.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// A thread with a Qt event loop of its own, where the test's servers live.
class ServerThread {
public:
    // The context object is made here and moved to thread_ before the thread starts, so queued
    // calls posted to it run in thread_'s event loop.
    ServerThread() : context_(new QObject()) {
        context_->moveToThread(&thread_);
        thread_.start();
    }
    ~ServerThread() {
        // The context is deleted on its own thread before the loop quits, so every server and
        // socket parented to it is destroyed on the thread it lives in.
        run([this] { delete context_; });
        thread_.quit();
        thread_.wait();
    }
    // Runs `work` there and waits for it.
    template <class Work>
    void run(Work work) {
        invokeQueuedAndWait(context_, std::move(work));
    }
    QObject* context() const { return context_; }

private:
    QThread thread_;
    QObject* context_;
};

// What the servers saw, shared with the test's thread.
struct Seen {
    // Guards handshake and frames, and also the fixture's peer pointer; the server thread writes
    // while the test's thread reads.
    std::mutex mutex;
    std::string handshake;
    std::vector<std::string> frames;

    // Returns a copy, so the caller can inspect it after the lock is released.
    std::string handshakeText() {
        std::lock_guard lock(mutex);
        return handshake;
    }
    std::vector<std::string> framesSoFar() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// test::LinkParts supplies the env, keychain, errors, monitor, credentials and tips used below.
class QtLinkTest : public ::testing::Test, protected test::LinkParts {
protected:
    // A Qt application object must exist before any Qt socket or server is made, and one serves
    // the whole suite.
    static void SetUpTestSuite() { test::ensureQtApplication(); }

    // Replaces any earlier link; the URL is stored as ServerURL before the manager is built, and
    // the one transport serves as both socket services.
    void makeLink(const std::string& url) {
        env.defaults.set("ServerURL", url);
        link = std::make_unique<WebSocketManager>(WebSocketManager::Services{
            env.loop, env.defaults, errors, monitor, credentials, transport, transport,
            "wss://velko.invalid/stream", "3.4.5", "desk"});
        link->activate();
    }

    // A plain TCP server that keeps the opening handshake and hangs up.
    quint16 listenForHandshake(const QHostAddress& address) {
        quint16 port = 0;
        // run waits for the lambda, so port is already set when it is returned, and capturing
        // locals by reference is sound.
        servers.run([&] {
            auto* server = new QTcpServer(servers.context());
            // Port 0 lets the system choose a free port, which serverPort then reports.
            server->listen(address, 0);
            port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
                QTcpSocket* socket = server->nextPendingConnection();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    std::lock_guard lock(seen.mutex);
                    seen.handshake += socket->readAll().toStdString();
                    // Bytes may arrive in pieces, so they accumulate until the blank line that
                    // ends the HTTP header, and the socket then closes without any answer.
                    if (seen.handshake.find("\r\n\r\n") != std::string::npos) socket->close();
                });
            });
        });
        return port;
    }

    // A plain TCP server that accepts the WebSocket handshake, then sends a binary frame that
    // announces `announced` bytes and goes on sending its payload, a megabyte at a time, for as
    // long as the client reads.
    quint16 listenAndFlood(quint64 announced) {
        quint16 port = 0;
        servers.run([&] {
            auto* server = new QTcpServer(servers.context());
            server->listen(QHostAddress::LocalHost, 0);
            port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [server, announced] {
                QTcpSocket* socket = server->nextPendingConnection();
                // Shared pointers keep the request bytes and the answered flag alive across
                // readyRead calls of the copied lambda.
                auto request = std::make_shared<QByteArray>();
                auto answered = std::make_shared<bool>(false);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket, request, answered, announced] {
                                     request->append(socket->readAll());
                                     // The answer and frame go out once; bytes arriving later are
                                     // only appended.
                                     if (*answered || !request->contains("\r\n\r\n")) return;
                                     *answered = true;
                                     socket->write(handshakeAnswer(*request));
                                     socket->write(binaryFrameHeader(announced));
                                     floodWhileRead(socket);
                                 });
            });
        });
        return port;
    }

    static QByteArray handshakeAnswer(const QByteArray& request) {
        // The key starts 19 characters after the header name, the length of "Sec-WebSocket-Key: ",
        // and runs to the end of its line.
        const auto start = request.indexOf("Sec-WebSocket-Key: ") + 19;
        const QByteArray key = request.mid(start, request.indexOf("\r\n", start) - start);
        // The accept value is the base64 SHA-1 of the key plus the fixed GUID, as the WebSocket
        // opening handshake requires, so the client takes the upgrade.
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                     QCryptographicHash::Sha1)
                .toBase64();
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
               accept + "\r\n\r\n";
    }

    // Builds an unmasked server frame header: 0x82, the 127 marker, then the length as eight
    // big-endian bytes. For 1 << 30 those eight are 00 00 00 00 40 00 00 00.
    static QByteArray binaryFrameHeader(quint64 length) {
        QByteArray header(2, '\0');
        header[0] = char(0x82);  // final frame, binary
        header[1] = char(127);   // a 64-bit length follows
        for (int shift = 56; shift >= 0; shift -= 8) header.append(char((length >> shift) & 0xff));
        return header;
    }

    // At most 64 MB in all, a megabyte whenever the last one has gone out.
    static void floodWhileRead(QTcpSocket* socket) {
        // sent counts megabytes written. A new one goes out only once the write buffer is empty,
        // and the 64 cap bounds the total at 64 × 1048576 bytes, far below the 1 GB the header
        // announces.
        auto sent = std::make_shared<int>(0);
        const auto more = [socket, sent] {
            if (socket->bytesToWrite() > 0 || *sent >= 64) return;
            ++*sent;
            socket->write(QByteArray(1 << 20, 'x'));
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        // This first call starts the chain; each later one comes from bytesWritten.
        more();
    }

    // A WebSocket server that records every frame and sends what the test asks.
    quint16 listenForFrames() {
        quint16 port = 0;
        servers.run([&] {
            wsServer =
                new QWebSocketServer("test", QWebSocketServer::NonSecureMode, servers.context());
            wsServer->listen(QHostAddress::LocalHost, 0);
            port = wsServer->serverPort();
            QObject::connect(wsServer, &QWebSocketServer::newConnection, wsServer, [this] {
                QWebSocket* connection = wsServer->nextPendingConnection();
                // Without this the connection would have no parent on the server thread and would
                // not go with ServerThread's context.
                connection->setParent(wsServer);  // it goes with the server
                // Text and binary frames land in one list as strings, in arrival order.
                const auto keep = [this](const std::string& frame) {
                    std::lock_guard lock(seen.mutex);
                    seen.frames.push_back(frame);
                };
                QObject::connect(connection, &QWebSocket::binaryMessageReceived, connection,
                                 [keep](const QByteArray& data) { keep(data.toStdString()); });
                QObject::connect(connection, &QWebSocket::textMessageReceived, connection,
                                 [keep](const QString& text) { keep(text.toStdString()); });
                // The test's thread looks for it under the same lock.
                std::lock_guard lock(seen.mutex);
                // peer holds the latest connection; serverSends dereferences it, so tests wait for
                // it to be set first.
                peer = connection;
            });
        });
        return port;
    }

    // run waits, so message captured by reference outlives its use; text picks a text frame over a
    // binary one.
    void serverSends(const std::string& message, bool text = false) {
        servers.run([&] {
            if (text) {
                peer->sendTextMessage(QString::fromStdString(message));
            } else {
                peer->sendBinaryMessage(QByteArray::fromStdString(message));
            }
        });
    }

    // Reports which of the three headers appear, in this fixed order rather than handshake order;
    // the leading CRLF matches only at the start of a header line.
    std::vector<std::string> headerNames(const std::string& handshake) {
        std::vector<std::string> names;
        for (const char* name : {"Authorization", "X-Session-ID", "X-App-Version"}) {
            if (handshake.find(std::string("\r\n") + name + ": ") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Declared before servers, so it is destroyed after ServerThread has deleted every server
    // whose callbacks write into it; link, declared last, goes first, before the transport it
    // uses.
    Seen seen;
    ServerThread servers;
    QWebSocketServer* wsServer = nullptr;
    QWebSocket* peer = nullptr;
    QtLinkTransport transport;
    std::unique_ptr<WebSocketManager> link;
};

TEST_F(QtLinkTest, TheHandshakeCarriesTheTokenToThisComputerThenSessionAndVersion) {
    // The token "k" is stored so the handshake can carry it as a bearer header.
    keychain.setPassword("com.tavrin.streaming.token", "", "k");
    const quint16 port = listenForHandshake(QHostAddress::LocalHost);
    makeLink("ws://127.0.0.1:" + std::to_string(port) + "/stream");
    ASSERT_TRUE(env.loop.runUntil([&] { return !seen.handshakeText().empty(); }));

    const std::string handshake = seen.handshakeText();
    EXPECT_TRUE(handshake.starts_with("GET /stream HTTP/1.1\r\n")) << handshake;
    const size_t auth = handshake.find("\r\nAuthorization: Bearer k\r\n");
    const size_t session = handshake.find("\r\nX-Session-ID: " + link->sessionId() + "\r\n");
    const size_t version = handshake.find("\r\nX-App-Version: 3.4.5\r\n");
    ASSERT_NE(auth, std::string::npos) << handshake;
    ASSERT_NE(session, std::string::npos) << handshake;
    ASSERT_NE(version, std::string::npos) << handshake;
    // The three headers must appear in the order Authorization, session id, version.
    EXPECT_LT(auth, session);
    EXPECT_LT(session, version);
    const std::string id = link->sessionId();
    EXPECT_EQ(id.size(), 36U);
    // Matching its upper-cased copy shows the 36-character id has no lower-case letters.
    EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
}

// Plain ws:// to an address of this machine that is not the loopback, as another host would be.
TEST_F(QtLinkTest, PlainWebSocketToAnotherHostCarriesNoToken) {
    std::optional<QHostAddress> outside;
    // Keeps the last non-loopback IPv4 address found; the test is skipped when there is none.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            outside = address;
        }
    }
    if (!outside) GTEST_SKIP() << "no address besides the loopback";
    keychain.setPassword("com.tavrin.streaming.token", "", "k");
    const quint16 port = listenForHandshake(*outside);
    makeLink("ws://" + outside->toString().toStdString() + ":" + std::to_string(port) + "/stream");
    ASSERT_TRUE(env.loop.runUntil([&] { return !seen.handshakeText().empty(); }));
    EXPECT_EQ(headerNames(seen.handshakeText()),
              (std::vector<std::string>{"X-Session-ID", "X-App-Version"}));
    // The link logs that it withheld the token, besides leaving the header out.
    EXPECT_TRUE(env.log.contains("Authorization header left out"));
}

TEST_F(QtLinkTest, TheServerHearsNothingBeforeItAcknowledgesThenTheConnectionRequest) {
    const quint16 port = listenForFrames();
    std::vector<ServerResponse> received;
    makeLink("ws://127.0.0.1:" + std::to_string(port) + "/stream");
    auto subscription = link->responseSubject().subscribe(
        [&](const ServerResponse& response) { received.push_back(response); });
    ASSERT_TRUE(env.loop.runUntil([&] {
        std::lock_guard lock(seen.mutex);
        return peer != nullptr;
    }));
    // With a predicate that never holds, this only pumps the loop for 300 ms, long enough for an
    // early frame to show up.
    env.loop.runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(seen.framesSoFar().empty());

    serverSends(R"({"type":"connection_ack","payload":{"id":"ack"},"timestamp":1})");
    ASSERT_TRUE(env.loop.runUntil([&] { return !seen.framesSoFar().empty(); }));
    // The first frame is the connection request: exactly two top-level keys, with four metadata
    // entries.
    const auto request = nlohmann::json::parse(seen.framesSoFar()[0]);
    EXPECT_EQ(request.size(), 2U);
    EXPECT_EQ(request["type"], "connection_request");
    EXPECT_EQ(request["metadata"].size(), 4U);
    EXPECT_TRUE(link->isConnected());

    serverSends(R"({"type":"feedback","payload":{"id":"t1","message":"as text"},"timestamp":2})",
                true);
    // This malformed message sits between two good ones; it yields no response and exactly one log
    // line tagged 7003, and the binary message after it is still delivered.
    serverSends("{\"type\": 7}");
    serverSends(R"({"type":"feedback","payload":{"id":"b1","message":"after"},"timestamp":3})");
    // Three responses arrive: the acknowledgement, the text feedback and the final binary
    // feedback.
    ASSERT_TRUE(env.loop.runUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received[1].payload.message, "as text");
    EXPECT_EQ(received[2].payload.message, "after");
    EXPECT_EQ(env.log.count("[General:7003]"), 1U);
}

TEST_F(QtLinkTest, ARefusedConnectionIsALossAndARetryIsArmed) {
    QTcpServer closed;
    // Listening and then closing leaves a port that was just free and has no listener, so the dial
    // is refused.
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    makeLink("ws://127.0.0.1:" + std::to_string(port) + "/stream");
    // The first dial also loads Qt's network plugins, slow in a sanitizer build.
    ASSERT_TRUE(env.loop.runUntil([&] { return link->reconnectAttempts() == 1; },
                                  test::realTimeLimit(10s)));
    EXPECT_TRUE(env.log.contains("WebSocketManager: Receive error:"));
    // A refused dial is logged as a receive error but raises no [General:] report.
    EXPECT_EQ(env.log.count("[General:"), 0U);
}

// A message past the link's limit, announced in a frame's header or sent whole, closes the
// connection before it is read, says so, and dials again; nothing of it is kept.
TEST_F(QtLinkTest, AMessageOverTheLimitClosesTheConnectionUnread) {
    // Readings may be absent; the growth check runs only when both exist, allowing 48 MB though
    // the server announces 1 GB and sends up to 64 MB.
    const auto before = processMemoryFootprint();
    // 1 << 30 is 1073741824 bytes, far past the 1048576-byte limit named in the expected message.
    const quint16 flooding = listenAndFlood(quint64(1) << 30);
    makeLink("ws://127.0.0.1:" + std::to_string(flooding) + "/stream");
    const std::string said = "The server sent a message larger than 1048576 bytes";
    ASSERT_TRUE(env.loop.runUntil([&] { return link->reconnectAttempts() == 1; },
                                  test::realTimeLimit(10s)));
    EXPECT_TRUE(env.log.contains("WebSocketManager: Receive error: " + said));
    const auto after = processMemoryFootprint();
    if (before && after) {
        EXPECT_LT(*after, *before + (48u << 20));
    }

    // A fresh manager and an empty log let the second half count its own attempt and lines from
    // zero.
    link.reset();
    env.log.clear();
    const quint16 port = listenForFrames();
    makeLink("ws://127.0.0.1:" + std::to_string(port) + "/stream");
    ASSERT_TRUE(env.loop.runUntil(
        [&] {
            std::lock_guard lock(seen.mutex);
            return peer != nullptr;
        },
        test::realTimeLimit(10s)));
    std::vector<ServerResponse> received;
    const auto subscription = link->responseSubject().subscribe(
        [&](const ServerResponse& response) { received.push_back(response); });
    // One byte over the limit, sent whole as a single binary message rather than announced.
    serverSends(std::string(WebSocketManager::maxMessageBytes + 1, 'x'));
    ASSERT_TRUE(env.loop.runUntil([&] { return link->reconnectAttempts() == 1; },
                                  test::realTimeLimit(10s)));
    EXPECT_TRUE(env.log.contains("WebSocketManager: Receive error: " + said));
    EXPECT_TRUE(received.empty());
}

// A connection let go just before its transport still hangs up on the server, though the
// transport's thread was busy when told to end.
TEST_F(QtLinkTest, AConnectionLetGoJustBeforeItsTransportStillHangsUp) {
    const quint16 port = listenForFrames();
    auto own = std::make_unique<QtLinkTransport>();
    // This transport is owned by the test alone, so its shutdown order can be controlled.
    auto connection = own->open({"ws://127.0.0.1:" + std::to_string(port) + "/stream", {}, 10s},
                                {[](WebSocketMessage) {}, [](SocketError) {}});
    ASSERT_TRUE(env.loop.runUntil([&] {
        std::lock_guard lock(seen.mutex);
        return peer != nullptr;
    }));
    std::atomic<bool> hungUp = false;
    servers.run([&] {
        QObject::connect(peer, &QWebSocket::disconnected, peer, [&hungUp] { hungUp = true; });
    });
    std::promise<void> busy, leaving;
    // The ping callback signals busy, then blocks until leaving is set and sleeps, keeping the
    // transport's thread occupied while the connection and then the transport are reset.
    connection->ping([&busy, ending = leaving.get_future().share()] {
        busy.set_value();
        ending.wait();
        std::this_thread::sleep_for(300ms);  // while the owner tells the thread to end
    });
    const bool pinged = busy.get_future().wait_for(10s) == std::future_status::ready;
    // The connection goes first, while the transport's thread is still blocked; leaving is then
    // released and the transport destroyed during the 300 ms sleep.
    connection.reset();
    leaving.set_value();
    own.reset();
    EXPECT_TRUE(pinged);
    // hungUp is set on the server thread, hence atomic.
    EXPECT_TRUE(env.loop.runUntil([&] { return hungUp.load(); }));
}

// A frame encodes as JPEG; its base64 on the wire decodes back to the same bytes.
TEST(QtScreenData, AFrameTravelsAsJPEGAndComesBackByteForByte) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    // A 64 × 48 solid image at quality 0.7 yields data with matching size and quality.
    const auto screen = screenDataFromImage(image, 0.7F);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->imageData.starts_with("\xFF\xD8"));
    EXPECT_EQ(screen->width, 64);
    EXPECT_EQ(screen->height, 48);
    EXPECT_FLOAT_EQ(screen->compressionQuality, 0.7F);

    ServerPayload frame;
    frame.type = PayloadType::screen;
    frame.screenData = screen;
    // Encoding the payload and decoding it again must return identical image bytes that still
    // decode to 64 × 48.
    const ServerPayload back = decodeServerPayload(encode(frame));
    EXPECT_EQ(back.screenData->imageData, screen->imageData);
    EXPECT_EQ(
        QImage::fromData(QByteArray::fromStdString(back.screenData->imageData), "JPEG").size(),
        QSize(64, 48));
    // A null image yields no screen data.
    EXPECT_FALSE(screenDataFromImage(QImage(), 0.7F));
}

// The built-in address never resolves: one 7005 report, no retry, no tip.
TEST_F(QtLinkTest, TheBuiltInAddressIsReportedOnceWithoutRetry) {
    // No ServerURL is set here, unlike makeLink.
    link = std::make_unique<WebSocketManager>(
        WebSocketManager::Services{env.loop, env.defaults, errors, monitor, credentials, transport,
                                   transport, "wss://velko.invalid/stream", "3.4.5", "desk"});
    link->activate();
    ASSERT_TRUE(env.loop.runUntil([&] { return env.log.contains("[General:7005]"); }));
    // Sixty virtual seconds then 200 ms of real pumping leave room for any retry or repeated
    // report to appear.
    env.loop.advance(60s);
    env.loop.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(env.log.count("[General:7005]"), 1U);
    EXPECT_EQ(link->reconnectAttempts(), 0);
    EXPECT_TRUE(tips.shown.empty());
}

}  // namespace
}  // namespace velko
