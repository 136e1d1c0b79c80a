#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "llm/OpenAIManager.h"
#include "model/ScreenData.h"
#include "model/TipModel.h"
#include "platform/DelayedCalls.h"
#include "platform/Future.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Subject.h"
#include "platform/TaskPool.h"
#include "screen/SpotlightQuestions.h"

namespace velko {

// What happens to a question typed into the "Ask about your screen" panel: the panel hands over
// to the smart panel, the screen is captured when the question concerns it (never in Search
// mode), the language model is asked in the panel's mode, and the answer or the failure reaches
// the smart panel as a tip.
//
// It outlives each panel (the panel goes 0.2 s after the hand-off, long before the answer): its
// results leave only as notifications, and a panel that wants to know when its question is done
// subscribes to questionFinished. Main loop only; the model calls run on the pool.
class SpotlightQuestionPipeline {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        NotificationCenter& notifications;
        // The screen and the recent conversation, without recognised text; nothing on failure.
        std::function<Future<std::optional<ScreenData>>()> captureScreenForSpotlight;
        OpenAIManager& openAI;
    };

    static constexpr const char* callerName = "SpotlightSearchView";

    explicit SpotlightQuestionPipeline(Dependencies dependencies);
    ~SpotlightQuestionPipeline();
    SpotlightQuestionPipeline(const SpotlightQuestionPipeline&) = delete;
    SpotlightQuestionPipeline& operator=(const SpotlightQuestionPipeline&) = delete;

    // Starts answering `question` in `modes` (as they are at submission); answers its number.
    std::uint64_t askQuestion(const std::string& question, screen::SpotlightModes modes);

    // The user left: the questions still under way are dropped, their answers and errors never
    // shown and their numbers never finished.
    void endAccount();

    // The number of each question once its answer or error tip has gone out.
    const Subject<std::uint64_t>& questionFinished() const { return finished_; }
    // The text of the last answer.
    const std::string& response() const { return response_; }

private:
    struct Question;
    using QuestionPtr = std::shared_ptr<Question>;
    // The console lines of a path that captures the screen for questions about it.
    struct ScreenLines {
        const char* general;
        const char* capturing;
        const char* captured;  // followed by the image's size
        const char* failed;
    };

    void handOffToSmartPanel(const QuestionPtr& question);
    void askSmart(const QuestionPtr& question);
    void askWithDefaultPrompt(const QuestionPtr& question);
    void withScreenIfAsked(const QuestionPtr& question, const ScreenLines& lines,
                           std::function<void(std::optional<ScreenData>)> next);
    void ask(const QuestionPtr& question, std::function<GPTResponse()> call,
             std::string successLabel);
    void postProgressTip(const QuestionPtr& question);
    void postResponseToSmartPanel(const QuestionPtr& question);
    void postErrorToSmartPanel(const QuestionPtr& question, const std::string& description);
    void postResultTip(const QuestionPtr& question, const TipModel& tip);
    TipModel makeTip(std::string text, TipModel::TipType type, const char* source,
                     std::optional<float> confidence) const;

    MainLoop& loop_;
    TaskPool& pool_;
    NotificationCenter& notifications_;
    std::function<Future<std::optional<ScreenData>>()> capture_;
    OpenAIManager& openAI_;
    std::uint64_t lastNumber_ = 0;
    std::string response_;
    Subject<std::uint64_t> finished_;
    DelayedCalls later_;
    // Every step of the questions under way; renewed when the user leaves.
    Lifetime lifetime_;
};

}  // namespace velko
