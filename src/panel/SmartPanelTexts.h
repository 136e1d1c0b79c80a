#pragma once

#include <optional>
#include <string>
#include <vector>

#include "insight/Coaching.h"
#include "insight/ConversationStage.h"

namespace velko::smart_panel_texts {

// A confidence of 0 … 1 as a whole percentage, rounded: 0.857 is "86".
std::string confidencePercent(float confidence);
// The personalisation progress as a whole percentage, truncated: 0.999 is "99".
std::string progressPercent(double progress);

// The stage line under "Live Insights", present only above 0.6.
struct StageLine {
    std::string emoji;
    std::string name;
    std::string percent;  // "(86%)"
};
std::optional<StageLine> headerStageLine(ConversationStage stage, float confidence);

// The stage card is placed only above 0.7 and never in the lightweight results mode.
bool showsStageCard(float confidence, bool isAskAIMode);
std::string stageCardTitle(ConversationStage stage);

// The progress figure beside the personalisation indicator: only strictly between 0 and 1.
std::optional<std::string> personalizationPercent(double progress);

// The banner of a change of stage: "Moved to Addressing Concerns stage".
std::string stageTransitionText(ConversationStage to);

// The status strip's lines for the outages that leave the panel working on what it has. The
// language model's names the summary kept on screen only when the panel has one (`summary`, its
// summary lines): a new user whose first cycles fail has none.
inline constexpr const char* memoryOfflineText =
    "Conversation memory offline: keeping what is said on this computer";
std::string aiUnavailableText(const std::vector<std::string>& summary);

std::string summaryToggleText(bool showSummary);
std::string transcriptToggleText(bool showTranscript);

// One log line per action: "  1. icon text (type: kind)".
void logActionLines(const std::vector<ContextualAction>& actions);

}  // namespace velko::smart_panel_texts
