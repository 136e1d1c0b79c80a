/*
 * Builds the smart panel's fixed display strings and log lines from stage, confidence, progress
 * and summary values, and keeps the two thresholds that decide whether the header stage line and
 * the stage card appear. Each function is stateless and independent of the others. Confidences
 * become percentages rounded by printf, while progress is truncated, so the two kinds of figure
 * can differ for the same value.
 */
#include "panel/SmartPanelTexts.h"

#include <cmath>
#include <cstdio>

#include "panel/ConversationFlowRules.h"
#include "platform/Log.h"

namespace velko::smart_panel_texts {

namespace {

// The thresholds are compared as the confidences are kept, in single precision: as a double,
// 0.6F is a little above 0.6 and would show a line at exactly 0.6.
constexpr float kStageLineThreshold = 0.6F;
constexpr float kStageCardThreshold = 0.7F;

}  // namespace

std::string confidencePercent(float confidence) {
    char buffer[32];
    // %.0f rounds to the nearest whole number: 0.857 becomes 85.7 and prints "86". The product is
    // formed in float before it is widened.
    std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(confidence * 100));
    return buffer;
}

std::string progressPercent(double progress) {
    // trunc drops the fraction, so 0.999 gives 99.9 and then "99". A progress below 1 never reads
    // "100".
    return std::to_string(static_cast<long>(std::trunc(progress * 100)));
}

std::optional<StageLine> headerStageLine(ConversationStage stage, float confidence) {
    // Written as a negated greater-than so that a NaN confidence, for which every comparison is
    // false, also gives no line. Exactly 0.6F gives no line either.
    if (!(confidence > kStageLineThreshold)) return std::nullopt;
    return StageLine{stageIcon(stage), displayName(stage),
                     "(" + confidencePercent(confidence) + "%)"};
}

bool showsStageCard(float confidence, bool isAskAIMode) {
    return confidence > kStageCardThreshold && !isAskAIMode;
}

std::string stageCardTitle(ConversationStage stage) {
    return "Current Stage: " + displayName(stage);
}

std::optional<std::string> personalizationPercent(double progress) {
    // Both ends are excluded: 0 and 1 give no figure, while 0.5 gives "50%".
    if (progress <= 0 || progress >= 1) return std::nullopt;
    return progressPercent(progress) + "%";
}

std::string stageTransitionText(ConversationStage to) {
    return "Moved to " + displayName(to) + " stage";
}

std::string aiUnavailableText(const std::vector<std::string>& summary) {
    const std::string line = "AI analysis unavailable";
    return ConversationFlowRules::isSummary(summary) ? line + ": showing the last summary" : line;
}

std::string summaryToggleText(bool showSummary) {
    return showSummary ? "Hide Summary" : "Show Summary";
}

std::string transcriptToggleText(bool showTranscript) {
    return showTranscript ? "Hide Transcript" : "Show Transcript";
}

void logActionLines(const std::vector<ContextualAction>& actions) {
    int position = 0;
    for (const auto& action : actions) {
        // position is pre-incremented, so the first action is numbered 1.
        Log::print("  " + std::to_string(++position) + ". " + action.icon + " " + action.text +
                   " (type: " + actionTypeName(action.type) + ")");
    }
}

}  // namespace velko::smart_panel_texts
