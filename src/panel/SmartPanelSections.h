#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velko {

// The texts the smart panel's summary and coaching analytics sections are made of. Pure
// functions; the views lay them out.
struct SmartPanelSections {
    enum class EffectivenessColor { green, yellow, red };

    // "80% effective" for 0.8; the percentage is truncated.
    static std::string effectivenessText(double overallEffectiveness);
    static EffectivenessColor effectivenessColor(double overallEffectiveness);
    // "1234ms" for 1.2345 seconds.
    static std::string averageResponseText(double averageResponseSeconds);
    static std::string personalizationLine(int interactionCount);

    // The summary item with each participant's name between "**" marks, names taken in order
    // and matched in the text as marked so far (so "Ann" marks the start of "Anna").
    static std::string emphasizeParticipants(const std::string& item,
                                             const std::vector<std::string>& participants);
    // "3 participants active" for two or more names; nothing otherwise.
    static std::optional<std::string> participantsLine(std::size_t count);
};

}  // namespace velko
