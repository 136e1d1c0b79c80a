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
    loop_.dispatch(lifetime_.guard(
        [this, payload = std::move(payload)]() mutable { take(std::move(payload)); }));
}

// The display timer starts with the first feedback: before, there is nothing to show.
void ServerResponseHandler::take(FeedbackPayload payload) {
    if (recent_.contains(payload.id)) {
        Log::print("ServerResponseHandler: Ignored duplicate feedback with ID: " + payload.id);
        return;
    }
    enqueueFeedback(std::move(payload));
    if (displayTimer_.isActive()) return;
    displayTimer_ = loop_.scheduleRepeating(displayInterval, [this] { displayTimerFired(); });
}

// Ids are forgotten in the set's own order, not by age.
void ServerResponseHandler::enqueueFeedback(FeedbackPayload payload) {
    recent_.insert(payload.id);
    pending_.push_back(std::move(payload));
    if (pending_.size() > maxQueueSize) pending_.pop_front();
    if (recent_.size() > maxRecentFeedback) recent_.erase(recent_.begin());
}

void ServerResponseHandler::displayTimerFired() {
    if (pending_.empty()) return;
    const double current = now();
    if (current - lastTipDisplayTime_ < minimumTimeBetweenTips) return;
    FeedbackPayload next = std::move(pending_.front());
    pending_.pop_front();
    publishTip(makeTip(next));
    lastTipDisplayTime_ = current;
}

void ServerResponseHandler::publishTip(const TipModel& tip) {
    tips_.send(tip);
    if (display_) display_->displayTip(tip);
}

TipModel ServerResponseHandler::makeTip(const FeedbackPayload& payload) const {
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
    lastTipDisplayTime_ = now();
}

double ServerResponseHandler::now() const {
    return secondsSince1970(loop_.clock().wallNow());
}

}  // namespace velko
