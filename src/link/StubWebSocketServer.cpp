/*
 * Makes canned feedback responses with a random tip type and confidence, and publishes each one on
 * the link after responseDelay, activating the link first.
 */
#include "link/StubWebSocketServer.h"

#include <array>
#include <cmath>

#include "platform/text/Uuid.h"

namespace velko {

StubWebSocketServer::StubWebSocketServer(WebSocketManager& link, MainLoop& loop)
    : link_(link), loop_(loop), random_(std::random_device{}()), delayed_(loop) {}

void StubWebSocketServer::sendStubResponse() {
    // The response, and its timestamp, are made now; only the publishing waits for the delay.
    delayed_.after(responseDelay, [this, response = makeResponse()] {
        link_.activate();
        link_.publish(response);
    });
}

ServerResponse StubWebSocketServer::makeResponse() {
    static constexpr std::array<const char*, 3> kTipTypes{"suggestion", "warning", "insight"};
    const std::string tipType = kTipTypes[std::uniform_int_distribution<size_t>(0, 2)(random_)];
    FeedbackPayload payload;
    payload.id = Uuid::random();
    payload.message = "This is a stub response with ≤50ms latency: " + tipType;
    payload.tipType = tipType;
    payload.confidence =
        std::uniform_real_distribution<float>(0.7F, std::nextafter(0.95F, 1.0F))(random_);
    payload.durationMs = 50;
    payload.suggestions = std::vector<std::string>{"Speak more slowly", "Ask open-ended questions",
                                                   "Emphasize benefits"};
    return {PayloadType::feedback, std::move(payload), secondsSince1970(loop_.clock().wallNow()),
            Uuid::random()};
}

}  // namespace velko
