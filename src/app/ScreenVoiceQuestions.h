#pragma once

#include "llm/OpenAIManager.h"
#include "panel/ListeningOverlay.h"
#include "platform/TaskPool.h"
#include "screen/ScreenCaptureManager.h"

namespace velko {

// A spoken question answered from the screen: a capture with its text, then the language model
// with the question, the recent conversation and that capture.
class ScreenVoiceQuestions final : public VoiceQuestionAnswering {
public:
    ScreenVoiceQuestions(ScreenCaptureManager& capture, OpenAIManager& openAI, TaskPool& pool)
        : capture_(capture), openAI_(openAI), pool_(pool) {}

    Future<ScreenData> captureScreenWithOCR() override { return capture_.captureScreenWithOCR(); }
    Future<std::string> answerQuestion(const std::string& question,
                                       const ScreenData& screen) override;

private:
    ScreenCaptureManager& capture_;
    OpenAIManager& openAI_;
    TaskPool& pool_;
};

}  // namespace velko
