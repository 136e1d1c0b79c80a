#pragma once

#include <functional>

#include "llm/OpenAIManager.h"
#include "panel/ListeningOverlay.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/TaskPool.h"

namespace velko {

// A spoken question answered from the screen: a capture with its text, then the language model
// with the question, the recent conversation and that capture. Main thread.
class ScreenVoiceQuestions final : public VoiceQuestionAnswering {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        // The screen with its text, read off the main thread.
        std::function<Future<ScreenData>()> captureScreenWithOCR;
        OpenAIManager& openAI;
    };

    explicit ScreenVoiceQuestions(Dependencies dependencies);

    Future<ScreenData> captureScreenWithOCR() override;
    Future<std::string> answerQuestion(const std::string& question,
                                       const ScreenData& screen) override;

    // The user left: a capture or an answer still coming for them is dropped, never handed on
    // (its future never settles), so no question of theirs is sent on and no answer shown.
    void endAccount() { account_.renew(); }

private:
    // What `work` comes to, handed on from the main loop while the user who asked is signed in.
    template <class T>
    Future<T> whileTheAccountLasts(const Future<T>& work);

    MainLoop& loop_;
    TaskPool& pool_;
    std::function<Future<ScreenData>()> capture_;
    OpenAIManager& openAI_;
    Lifetime account_;
};

}  // namespace velko
