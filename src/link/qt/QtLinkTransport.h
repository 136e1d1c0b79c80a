#pragma once

#include <QThread>
#include <memory>
#include <mutex>

#include "link/WebSocket.h"

class QObject;

namespace velko {

// The link's socket (QWebSocket) and the network's reachability (QNetworkInformation), on a
// thread of their own with its own Qt event loop; events are reported from that thread. Needs
// the process's QCoreApplication by the first dial (the thread starts then). Where no
// reachability backend answers, the path counts as satisfied.
class QtLinkTransport final : public WebSocketFactory, public NetworkReachability {
public:
    QtLinkTransport();
    ~QtLinkTransport() override;
    QtLinkTransport(const QtLinkTransport&) = delete;
    QtLinkTransport& operator=(const QtLinkTransport&) = delete;

    std::unique_ptr<WebSocketConnection> open(const WebSocketRequest& request,
                                              WebSocketEvents events) override;
    Subscription monitor(std::function<void(bool satisfied)> update) override;

private:
    // The thread's context, started on first use.
    QObject* context();

    std::once_flag started_;
    QThread thread_;
    QObject* context_ = nullptr;  // lives on thread_: what work is queued to
};

}  // namespace velko
