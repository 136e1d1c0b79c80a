#pragma once

#include <string_view>

#include "platform/Log.h"

namespace velko {

// The speech manager's two usual tags.
inline void logSpeech(std::string_view emoji, std::string_view text) {
    Log::line(emoji, "SPEECH", text);
}
inline void logSpeechDebug(std::string_view emoji, std::string_view text) {
    Log::line(emoji, "SPEECH DEBUG", text);
}

}  // namespace velko
