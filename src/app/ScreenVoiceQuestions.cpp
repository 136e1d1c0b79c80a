/*
 * Answers spoken questions in two steps: it captures the screen through the injected function,
 * then asks the OpenAI manager on the task pool. Both results pass through whileTheAccountLasts,
 * which hands a result on from the main loop only while account_ has not been renewed since the
 * call. endAccount therefore cuts off both steps.
 */
#include "app/ScreenVoiceQuestions.h"

#include <stdexcept>

#include "llm/OpenAIError.h"

namespace velko {

ScreenVoiceQuestions::ScreenVoiceQuestions(Dependencies dependencies)
    : loop_(dependencies.loop),
      pool_(dependencies.pool),
      capture_(std::move(dependencies.captureScreenWithOCR)),
      openAI_(dependencies.openAI) {}

template <class T>
Future<T> ScreenVoiceQuestions::whileTheAccountLasts(const Future<T>& work) {
    Promise<T> handedOn;
    // The callback runs on loop_, guarded by account_: after a renewal it does nothing and
    // handedOn stays unsettled. The outcome is read lazily inside fulfil.
    work.then(loop_, account_.guard([handedOn](const Future<T>& done) mutable {
        const auto outcome = [&done] { return done.result(); };
        fulfil(handedOn, outcome);
    }));
    return handedOn.future();
}

Future<ScreenData> ScreenVoiceQuestions::captureScreenWithOCR() {
    return whileTheAccountLasts(capture_());
}

Future<std::string> ScreenVoiceQuestions::answerQuestion(const std::string& question,
                                                         const ScreenData& screen) {
    // The question and the screen are copied into the task, so the caller's arguments need not
    // outlive the call; openAI_ is taken by reference.
    return whileTheAccountLasts(pool_.run([&openAI = openAI_, question, screen] {
        try {
            return openAI
                .analyzeQuestionWithContextAndScreen(question, screen, RequestPriority::normal,
                                                     "ListeningOverlay")
                .content;
        } catch (const OpenAIError& error) {
            // The card shows the failure's message as is: the short one, not the server's body.
            throw std::runtime_error(error.shortDescription());
        }
    }));
}

}  // namespace velko
