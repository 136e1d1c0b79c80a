#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/ScreenData.h"
#include "model/TipModel.h"
#include "platform/Future.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/UserDefaults.h"

namespace velko {

// What answers a spoken question: the screen with its text, then the language model.
class VoiceQuestionAnswering {
public:
    virtual ~VoiceQuestionAnswering() = default;
    // Called on the main thread; the work runs elsewhere. A failure's message is shown as is.
    virtual Future<ScreenData> captureScreenWithOCR() = 0;
    virtual Future<std::string> answerQuestion(const std::string& question,
                                               const ScreenData& screen) = 0;
};

// Until the screen's text can be read here: every capture fails, so a confirmed question ends in
// the card's error tip with this reason.
class NoScreenForVoiceQuestions final : public VoiceQuestionAnswering {
public:
    static constexpr const char* reason =
        "reading the screen's text is not available in this version of Velko";
    Future<ScreenData> captureScreenWithOCR() override;
    Future<std::string> answerQuestion(const std::string& question,
                                       const ScreenData& screen) override;
};

// The voice-question card's logic: while shown it counts the listening time and keeps the last
// utterance as a question waiting for confirmation (also under the two settings the ask hot keys
// read); a confirmation hands the question to the smart panel, captures the screen and posts the
// answer, or the failure, as a tip there.
//
// It outlives each showing of the card (the root view owns it), so that an answer still arrives
// after the card has gone. Its observers are added once per showing and removed when the card
// goes. Main thread; the services must outlive it.
class ListeningOverlay {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        UserDefaults& defaults;
        VoiceQuestionAnswering& answering;
    };

    static constexpr double tickSeconds = 0.1;

    explicit ListeningOverlay(Dependencies dependencies);
    ListeningOverlay(const ListeningOverlay&) = delete;
    ListeningOverlay& operator=(const ListeningOverlay&) = delete;

    // The card came on screen / went.
    void startListeningTimer();
    void stopListeningTimer();

    const Published<double>& listeningDuration() const { return listeningDuration_; }
    const Published<std::string>& detectedText() const { return detectedText_; }
    const Published<bool>& isAwaitingConfirmation() const { return isAwaitingConfirmation_; }
    bool isObservingSpeech() const { return !observers_.empty(); }

    // "01:15" for 75.3 seconds; minutes are not capped at 59.
    static std::string formatDuration(double seconds);

private:
    void setupSpeechObservers();
    void handleSpeechDetected(const std::string& text);
    void handleSpeechConfirmation();
    void processConfirmedSpeech(const std::string& utterance);
    void sendSpeechToSmartPanel();
    void answerWithScreen(const std::string& utterance, const ScreenData& screen);
    TipModel makeTip(const std::string& text, TipModel::TipType type, const char* source,
                     std::optional<float> confidence) const;
    void postTip(const TipModel& tip);
    void postAnswerTip(const TipModel& tip);
    void postSpeechErrorTip(const std::string& description);

    MainLoop& loop_;
    NotificationCenter& notifications_;
    UserDefaults& defaults_;
    VoiceQuestionAnswering& answering_;
    Published<double> listeningDuration_;
    Published<std::string> detectedText_;
    Published<bool> isAwaitingConfirmation_;
    TimerHandle timer_;
    std::vector<TimerHandle> handOverSteps_;
    int thinkingPending_ = 0;
    std::vector<TipModel> heldTips_;
    std::vector<ObserverToken> observers_;
    Lifetime lifetime_;
};

}  // namespace velko
