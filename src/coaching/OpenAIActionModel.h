#pragma once

#include "coaching/ActionLanguageModel.h"
#include "llm/OpenAIManager.h"

namespace velko::coaching {

// The action pipeline's call through the system's language-model client: high priority,
// accounted as an action resolution of the signed-in user.
class OpenAIActionModel final : public ActionLanguageModel {
public:
    explicit OpenAIActionModel(OpenAIManager& openAI) : openAI_(openAI) {}

    std::string answerPrompt(const std::string& prompt, const CancellationToken& token) override;

private:
    OpenAIManager& openAI_;
};

}  // namespace velko::coaching
