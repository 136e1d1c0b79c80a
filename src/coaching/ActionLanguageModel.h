#pragma once

#include <string>

#include "platform/Cancellation.h"

namespace velko::coaching {

// The one language-model call of a resolution: the prompt goes in as the system message, the
// answer text comes back. Blocks (call it from a pool worker); throws the client's error. Once
// `token` is cancelled the call gives up as soon as it can, with an error.
class ActionLanguageModel {
public:
    virtual ~ActionLanguageModel() = default;
    virtual std::string answerPrompt(const std::string& prompt, const CancellationToken& token) = 0;
};

}  // namespace velko::coaching
