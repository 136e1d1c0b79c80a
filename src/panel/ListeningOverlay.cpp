/*
 * Drives the listening card. A repeating timer counts listening time, and observers of the speech
 * notifications record detected text in published values and settings. A confirmation hands the
 * text to the smart panel while the screen is captured and the question answered. The hand-over
 * shows the panel after 0.1 s and a thinking tip 0.2 s later; answer and error tips that arrive
 * before that tip are held in heldTips_ and posted after it. NoScreenForVoiceQuestions fails both
 * of its calls with `reason`, returning already-failed futures.
 */
#include "panel/ListeningOverlay.h"

#include <stdexcept>

#include <cstdio>
#include <map>

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "model/TipModel.h"
#include "overlay/OverlayNotifications.h"
#include "platform/ErrorText.h"
#include "platform/Log.h"

namespace velko {

Future<ScreenData> NoScreenForVoiceQuestions::captureScreenWithOCR() {
    Promise<ScreenData> promise;
    promise.setError(std::make_exception_ptr(std::runtime_error(reason)));
    return promise.future();
}

Future<std::string> NoScreenForVoiceQuestions::answerQuestion(const std::string&,
                                                              const ScreenData&) {
    Promise<std::string> promise;
    promise.setError(std::make_exception_ptr(std::runtime_error(reason)));
    return promise.future();
}
namespace {}  // namespace

ListeningOverlay::ListeningOverlay(Dependencies dependencies)
    : loop_(dependencies.loop),
      notifications_(dependencies.notifications),
      defaults_(dependencies.defaults),
      answering_(dependencies.answering),
      listeningDuration_(0.0, loop_),
      detectedText_({}, loop_),
      isAwaitingConfirmation_(false, loop_) {}

void ListeningOverlay::startListeningTimer() {
    // Each tick adds tickSeconds to the duration; nothing here resets it to zero.
    timer_ = loop_.scheduleRepeating(seconds(tickSeconds), [this] {
        listeningDuration_.set(listeningDuration_.get() + tickSeconds);
    });
    setupSpeechObservers();
}

void ListeningOverlay::stopListeningTimer() {
    timer_.cancel();
    // Observers of a card that has gone would keep answering for it at every later showing.
    observers_.clear();
}

void ListeningOverlay::setupSpeechObservers() {
    // Repeated starts keep a single pair of observers, so each notification is handled once.
    if (!observers_.empty()) return;
    observers_.push_back(notifications_.observe<std::string>(
        overlay_notifications::speechDetected, loop_,
        [this](const std::string& text) { handleSpeechDetected(text); }));
    observers_.push_back(notifications_.observe(overlay_notifications::confirmSpeechToAI, loop_,
                                                [this] { handleSpeechConfirmation(); }));
}

void ListeningOverlay::handleSpeechDetected(const std::string& text) {
    detectedText_.set(text);
    isAwaitingConfirmation_.set(true);
    defaults_.set(settings::awaitingSpeechConfirmation, true);
    defaults_.set(settings::detectedSpeechText, text);
}

void ListeningOverlay::handleSpeechConfirmation() {
    // A confirmation with no detected text, or one after the hand-over has cleared the waiting
    // flag, is ignored.
    if (!isAwaitingConfirmation_.get() || detectedText_.get().empty()) return;
    processConfirmedSpeech(detectedText_.get());
}

void ListeningOverlay::processConfirmedSpeech(const std::string& utterance) {
    // The hand-over is posted while the capture starts at once; both of them, and the answer
    // continuations, are guarded by lifetime_.
    loop_.post(lifetime_.guard([this] { sendSpeechToSmartPanel(); }));
    answering_.captureScreenWithOCR().then(
        loop_, lifetime_.guard([this, utterance](const Future<ScreenData>& capture) {
            // A failed capture, or a throw from answerWithScreen, becomes the error tip.
            try {
                answerWithScreen(utterance, capture.result());
            } catch (...) {
                postSpeechErrorTip(errorDescription(std::current_exception()));
            }
        }));
}

void ListeningOverlay::sendSpeechToSmartPanel() {
    defaults_.set(settings::awaitingSpeechConfirmation, false);
    defaults_.remove(settings::detectedSpeechText.key);
    isAwaitingConfirmation_.set(false);
    Log::line("🤖", "SPEECH->AI",
              "Sending speech directly to Smart Panel: '" + detectedText_.get() + "'");
    notifications_.post(overlay_notifications::hideListeningOverlay);
    // Finished timers are dropped first, so the list holds only steps that are still pending.
    std::erase_if(handOverSteps_, [](const TimerHandle& step) { return !step.isActive(); });
    // thinkingPending_ counts hand-overs whose thinking tip is not yet posted. It rises here and
    // falls when that tip goes out, about 0.3 s later.
    ++thinkingPending_;
    handOverSteps_.push_back(loop_.scheduleOnce(seconds(0.1), [this] {
        notifications_.post(panel_notifications::showSmartPanel, {});
        handOverSteps_.push_back(loop_.scheduleOnce(seconds(0.2), [this] {
            postTip(makeTip("🤔 Thinking...", TipModel::TipType::suggestion, "Processing",
                            std::nullopt));
            --thinkingPending_;
            // An answer quicker than the thinking tip would otherwise be replaced by it.
            if (thinkingPending_ == 0) {
                // exchange empties heldTips_ before posting, and the held tips go out in arrival
                // order after the thinking tip.
                for (const TipModel& held : std::exchange(heldTips_, {})) postTip(held);
            }
        }));
    }));
}

void ListeningOverlay::answerWithScreen(const std::string& utterance, const ScreenData& screen) {
    answering_.answerQuestion("Answer user question: " + utterance, screen)
        .then(loop_, lifetime_.guard([this](const Future<std::string>& answer) {
            try {
                postAnswerTip(
                    makeTip(answer.result(), TipModel::TipType::insight, "Speech AI", 0.9F));
            } catch (...) {
                postSpeechErrorTip(errorDescription(std::current_exception()));
            }
        }));
}

void ListeningOverlay::postSpeechErrorTip(const std::string& description) {
    postAnswerTip(makeTip("Sorry, I couldn't process your speech: " + description,
                          TipModel::TipType::warning, "Speech AI Error", std::nullopt));
}

void ListeningOverlay::postAnswerTip(const TipModel& tip) {
    // While any thinking tip is still due, tips are held so that they follow it.
    if (thinkingPending_ > 0) {
        heldTips_.push_back(tip);
        return;
    }
    postTip(tip);
}

TipModel ListeningOverlay::makeTip(const std::string& text, TipModel::TipType type,
                                   const char* source, std::optional<float> confidence) const {
    TipModel tip = TipModel::make(text, type, loop_.clock());
    tip.source = source;
    tip.confidence = confidence;
    return tip;
}

void ListeningOverlay::postTip(const TipModel& tip) {
    notifications_.post(panel_notifications::displaySmartPanelTip, tip);
}

std::string ListeningOverlay::formatDuration(double seconds) {
    // Whole seconds, truncated, shown as minutes and seconds. Minutes are not capped, so 125.7
    // gives "02:05" and 3700 gives "61:40".
    const long whole = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace velko
