/*
 * Turns a speaker label into the name it is stored under, asking the participant manager for known
 * participants and registering new ones. The participant's own name wins; without one, the
 * manager's default name for its id is used.
 */
#include "memory/SpeakerNaming.h"

#include "platform/text/Text.h"

namespace velko {
namespace {

std::string nameOf(const ParticipantManager& participants, const Participant& participant) {
    return participant.name.value_or(participants.defaultParticipantName(participant.id));
}

}  // namespace

std::optional<std::string> enhanceSpeakerName(ParticipantManager& participants,
                                              const std::optional<std::string>& label) {
    // An absent or empty label comes back unchanged, so nothing is registered for it.
    if (!label || label->empty()) return label;
    if (label->starts_with("Participant_")) {
        if (const auto known = participants.participant(*label)) {
            return nameOf(participants, *known);
        }
    } else if (*label == "You" || *label == "Unknown" || *label == "Participant") {
        return label;
    }
    // This is also reached by an unknown "Participant_" label, which is registered like any other
    // label under its lower-cased form.
    return nameOf(participants, participants.registerParticipant(Text::lowercased(*label), label));
}

}  // namespace velko
