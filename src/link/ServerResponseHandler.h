#pragma once

#include <deque>
#include <set>
#include <string>

#include "link/ServerPayload.h"
#include "link/SystemTips.h"
#include "model/TipDisplay.h"
#include "platform/Generation.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subject.h"

namespace velko {

// Turns feedback into tips, one at a time and spaced out: drops repeated ids, keeps the newest
// five waiting and shows at most one every 3 s, as an "AI" tip on `tipSubject` and in the
// overlay. Also shows the system's own tips at once.
//
// Its state and display timer live on the main loop; feedback handed in from other threads is
// posted there.
class ServerResponseHandler final : public SystemTips {
public:
    static constexpr size_t maxQueueSize = 5;
    static constexpr double minimumTimeBetweenTips = 3.0;  // seconds
    static constexpr size_t maxRecentFeedback = 10;
    static constexpr Duration displayInterval = std::chrono::milliseconds(500);

    // `display` may be null until the overlay exists; tips are then only published.
    explicit ServerResponseHandler(MainLoop& loop, TipDisplay* display = nullptr);

    void setTipDisplay(TipDisplay* display) { display_ = display; }

    // Any thread.
    void handleServerResponse(FeedbackPayload payload);
    // Main thread.
    void showSystemTip(const std::string& text, TipModel::TipType type) override;

    // Every feedback tip shown (system tips are not).
    Stream<TipModel> tipSubject() const { return tips_.stream(); }

    // What waits, oldest first, and the ids taken in lately. Main thread.
    const std::deque<FeedbackPayload>& pendingResponses() const { return queue_.pending; }
    const std::set<std::string>& recentFeedback() const { return queue_.recent; }

    // The user left: the feedback still waiting, or still on its way here, was for them and is
    // never shown; the queue starts over as at a launch. Main thread.
    void forgetFeedback();

    // The tip made of one payload.
    TipModel makeTip(const FeedbackPayload& payload) const;

private:
    void take(FeedbackPayload payload);
    void enqueueFeedback(FeedbackPayload payload);
    void displayTimerFired();
    void publishTip(const TipModel& tip);
    double now() const;

    // What one signed-in user's feedback leaves here, forgotten as one when they leave.
    struct Queue {
        std::deque<FeedbackPayload> pending;
        std::set<std::string> recent;
        double lastTipDisplayTime = 0;
        TimerHandle displayTimer;
    };

    MainLoop& loop_;
    TipDisplay* display_;
    Subject<TipModel> tips_;
    Queue queue_;
    // Moves on whenever a user leaves: feedback handed in before is theirs. Any thread.
    Generation account_;
    Lifetime lifetime_;
};

}  // namespace velko
