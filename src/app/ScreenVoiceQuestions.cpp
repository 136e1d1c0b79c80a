#include "app/ScreenVoiceQuestions.h"

#include <stdexcept>

#include "llm/OpenAIError.h"

namespace velko {

Future<std::string> ScreenVoiceQuestions::answerQuestion(const std::string& question,
                                                         const ScreenData& screen) {
    return pool_.run([&openAI = openAI_, question, screen] {
        try {
            return openAI
                .analyzeQuestionWithContextAndScreen(question, screen, RequestPriority::normal,
                                                     "ListeningOverlay")
                .content;
        } catch (const OpenAIError& error) {
            // The card shows the failure's message as is: the short one, not the server's body.
            throw std::runtime_error(error.shortDescription());
        }
    });
}

}  // namespace velko
