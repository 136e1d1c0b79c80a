/*
 * Builds the display strings for the panel's summary and coaching analytics sections from plain
 * numbers and lists. Every function is static and keeps no state.
 */
#include "panel/SmartPanelSections.h"

#include "platform/text/Text.h"

namespace velko {

std::string SmartPanelSections::effectivenessText(double overallEffectiveness) {
    // The cast truncates toward zero, so 0.999 gives "99% effective".
    return std::to_string(static_cast<int>(overallEffectiveness * 100)) + "% effective";
}

SmartPanelSections::EffectivenessColor SmartPanelSections::effectivenessColor(
    double overallEffectiveness) {
    // Both bounds are inclusive: exactly 0.8 is green, 0.6 up to just under 0.8 is yellow, and
    // anything below 0.6 is red.
    if (overallEffectiveness >= 0.8) return EffectivenessColor::green;
    if (overallEffectiveness >= 0.6) return EffectivenessColor::yellow;
    return EffectivenessColor::red;
}

std::string SmartPanelSections::averageResponseText(double averageResponseSeconds) {
    return std::to_string(static_cast<long>(averageResponseSeconds * 1000)) + "ms";
}

std::string SmartPanelSections::personalizationLine(int interactionCount) {
    return "Personalized coaching active (" + std::to_string(interactionCount) + " interactions)";
}

std::string SmartPanelSections::emphasizeParticipants(
    const std::string& item, const std::vector<std::string>& participants) {
    std::string marked = item;
    for (const auto& name : participants) {
        // Each replacement runs on the text already marked by earlier names, so a shorter name
        // listed first can split a longer one: "Ann" before "Anna" leaves "**Ann**a".
        marked = Text::replacingAll(marked, name, "**" + name + "**");
    }
    return marked;
}

std::optional<std::string> SmartPanelSections::participantsLine(std::size_t count) {
    // Zero or one participant gives no line, and the sizing then leaves out the participants row's
    // height.
    if (count < 2) return std::nullopt;
    return std::to_string(count) + " participants active";
}

}  // namespace velko
