/*
 * Passes the prompt unchanged to the language-model client, tagged as a high-priority
 * action-resolution call on the free tier, and returns only the reply's content.
 */
#include "coaching/OpenAIActionModel.h"

namespace velko::coaching {

std::string OpenAIActionModel::answerPrompt(const std::string& prompt,
                                            const CancellationToken& token) {
    return openAI_
        .analyzeConversationWithCustomPrompt(
            std::nullopt, std::nullopt, prompt, RequestPriority::high, std::nullopt, UserTier::free,
            APICallType::actionResolution, "ActionResolutionPipeline", token)
        .content;
}

}  // namespace velko::coaching
