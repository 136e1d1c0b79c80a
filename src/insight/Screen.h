#pragma once

#include <optional>
#include <string>

namespace velko {

// One thing on the shared screen worth acting on, weighed against the conversation.
struct ActionableInsight {
    std::string type;  // the screen engine's kind of insight
    std::string description;
    double confidence = 0;  // 0 … 1
    std::string screenReference;
    std::string conversationReference;
    std::string suggestedAction;
};

// What the screen engine read off the latest capture.
struct ScreenContentAnalysis {
    std::string text;
};

// The screen and the conversation taken together, as the screen engine last saw them.
struct MultiModalContext {
    ScreenContentAnalysis screenContent;
};

}  // namespace velko
