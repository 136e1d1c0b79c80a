#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory/analysis/EmptyScreenImage.h"
#include "panel/ListeningOverlay.h"

namespace velko::test {

// The screen and the model for a spoken question: each call is answered when the test says so.
class FakeVoiceAnswering final : public VoiceQuestionAnswering {
public:
    // The real services always answer; a question the test left open ends here, so that no
    // waiting continuation outlives the test.
    ~FakeVoiceAnswering() override {
        const auto over = std::make_exception_ptr(std::runtime_error("test over"));
        if (captures > 0 && !capture.future().isReady()) capture.setError(over);
        if (!questions.empty() && !answer.future().isReady()) answer.setError(over);
    }

    Future<ScreenData> captureScreenWithOCR() override {
        ++captures;
        return capture.future();
    }
    Future<std::string> answerQuestion(const std::string& question, const ScreenData&) override {
        questions.push_back(question);
        return answer.future();
    }

    void captureSucceeds() {
        capture.setValue(
            ScreenData(EmptyScreenImage::shared(), WallTime{}, ScreenRect{}, "Quarterly report"));
    }
    void captureFails(const std::string& message) {
        capture.setError(std::make_exception_ptr(std::runtime_error(message)));
    }

    Promise<ScreenData> capture;
    Promise<std::string> answer;
    int captures = 0;
    std::vector<std::string> questions;
};

}  // namespace velko::test
