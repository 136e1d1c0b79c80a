#include "app/ScreenVoiceQuestions.h"

namespace velko {

Future<std::string> ScreenVoiceQuestions::answerQuestion(const std::string& question,
                                                         const ScreenData& screen) {
    return pool_.run([&openAI = openAI_, question, screen] {
        return openAI
            .analyzeQuestionWithContextAndScreen(question, screen, RequestPriority::normal,
                                                 "ListeningOverlay")
            .content;
    });
}

}  // namespace velko
