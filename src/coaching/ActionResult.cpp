/*
 * Names each ActionResolutionStrategy case for logs and prompts, falling back to "automatic" for
 * any value outside the enum.
 */
#include "coaching/ActionResult.h"

namespace velko::coaching {

std::string caseName(ActionResolutionStrategy strategy) {
    switch (strategy) {
        case ActionResolutionStrategy::automatic: return "automatic";
        case ActionResolutionStrategy::participantFocused: return "participantFocused";
        case ActionResolutionStrategy::topicFocused: return "topicFocused";
        case ActionResolutionStrategy::conversationFlow: return "conversationFlow";
        case ActionResolutionStrategy::contextOptimized: return "contextOptimized";
    }
    return "automatic";
}

}  // namespace velko::coaching
