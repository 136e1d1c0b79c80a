/*
 * Feedback may arrive on any thread. It is posted to the main loop together with the account
 * generation current at hand-in, then deduplicated by id and queued. A repeating 500 ms timer
 * shows at most one tip per 3 s, publishing it on the subject and in the overlay if one is set.
 * System tips skip the queue but push back the next feedback tip.
 */
#include "link/ServerResponseHandler.h"

#include "platform/Log.h"

namespace velko {
namespace {

TipModel::TipType tipTypeOf(const std::optional<std::string>& raw) {
    if (raw == "warning") return TipModel::TipType::warning;
    if (raw == "insight") return TipModel::TipType::insight;
    return TipModel::TipType::suggestion;
}

}  // namespace

ServerResponseHandler::ServerResponseHandler(MainLoop& loop, TipDisplay* display)
    : loop_(loop), display_(display), tips_(loop) {}

void ServerResponseHandler::handleServerResponse(FeedbackPayload payload) {
    // If forgetFeedback advances the generation before this post runs, the captured value no
    // longer matches and the payload is dropped unseen.
    loop_.dispatch(lifetime_.guard(
        [this, account = account_.current(), payload = std::move(payload)]() mutable {
            if (account_.isCurrent(account)) take(std::move(payload));
        }));
}

// The display timer starts with the first feedback: before, there is nothing to show.
void ServerResponseHandler::take(FeedbackPayload payload) {
    if (queue_.recent.contains(payload.id)) {
        Log::print("ServerResponseHandler: Ignored duplicate feedback with ID: " + payload.id);
        return;
    }
    enqueueFeedback(std::move(payload));
    // Once started, the timer keeps firing even while the queue is empty; each empty firing
    // returns at once.
    if (queue_.displayTimer.isActive()) return;
    queue_.displayTimer = loop_.scheduleRepeating(displayInterval, [this] { displayTimerFired(); });
}

// Ids are forgotten in the set's own order, not by age.
void ServerResponseHandler::enqueueFeedback(FeedbackPayload payload) {
    queue_.recent.insert(payload.id);
    queue_.pending.push_back(std::move(payload));
    // A sixth waiting payload pushes out the oldest one.
    if (queue_.pending.size() > maxQueueSize) queue_.pending.pop_front();
    // Inserting "k" into a full set of "a" to "j" erases "a", even if "a" arrived last.
    if (queue_.recent.size() > maxRecentFeedback) queue_.recent.erase(queue_.recent.begin());
}

void ServerResponseHandler::displayTimerFired() {
    if (queue_.pending.empty()) return;
    const double current = now();
    // The last display time starts at 0, so the first tip shows on the first firing. A system tip
    // resets it and delays feedback tips by 3 s.
    if (current - queue_.lastTipDisplayTime < minimumTimeBetweenTips) return;
    FeedbackPayload next = std::move(queue_.pending.front());
    queue_.pending.pop_front();
    publishTip(makeTip(next));
    queue_.lastTipDisplayTime = current;
}

void ServerResponseHandler::forgetFeedback() {
    // The timer goes with the queue, and feedback already on its way here is dropped on arrival.
    queue_ = {};
    account_.advance();
}

void ServerResponseHandler::publishTip(const TipModel& tip) {
    tips_.send(tip);
    if (display_) display_->displayTip(tip);
}

TipModel ServerResponseHandler::makeTip(const FeedbackPayload& payload) const {
    // A missing message becomes a placeholder text. A tip type that is missing or unknown becomes
    // a suggestion.
    TipModel tip = TipModel::make(payload.message.value_or("No message provided"),
                                  tipTypeOf(payload.tipType), loop_.clock());
    tip.source = "AI";
    tip.confidence = payload.confidence;
    return tip;
}

void ServerResponseHandler::showSystemTip(const std::string& text, TipModel::TipType type) {
    TipModel tip = TipModel::make(text, type, loop_.clock());
    tip.source = "System";
    if (display_) display_->displayTip(tip);
    // System tips reach only the overlay, never tipSubject, yet they still count toward the
    // spacing of feedback tips.
    queue_.lastTipDisplayTime = now();
}

double ServerResponseHandler::now() const {
    return secondsSince1970(loop_.clock().wallNow());
}

}  // namespace velko
