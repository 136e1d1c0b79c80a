#pragma once

#include <QThread>
#include <memory>

#include "link/WebSocket.h"

class QObject;

namespace velko {

// The link's socket (QWebSocket) and the network's reachability (QNetworkInformation), on a
// thread of their own with its own Qt event loop; events are reported from that thread. Needs
// the process's QCoreApplication. Where no reachability backend answers, the path counts as
// satisfied.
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
    QThread thread_;
    QObject* context_;  // lives on thread_: what work is queued to
};

}  // namespace velko
