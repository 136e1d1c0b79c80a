#pragma once

#include <string>

// The rules of the "Ask about your screen" panel's questions: which concern the screen, and the
// prompt of the default mode.
namespace velko::screen {

// The panel's modes; at most one is on. With neither, the default mode.
struct SpotlightModes {
    bool searchModeActive = false;
    bool smartModeActive = false;
};

// A screen phrase, or two screen keywords, or one keyword in a question (a "?" anywhere, or an
// opening "what", "how" or "can you"). Substrings of the lower-cased, untrimmed question.
bool isScreenRelatedQuestion(const std::string& question);

// The prompt of the default mode, with the block of the modes as they are now.
std::string buildPrompt(const std::string& question, bool hasScreen, SpotlightModes modes);

}  // namespace velko::screen
