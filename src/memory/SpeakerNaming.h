#pragma once

#include <optional>
#include <string>

#include "speech/ParticipantManager.h"

namespace velko {

// The name a speaker label is stored under: a known "Participant_<id>" gets its registered (or
// default) name, "You", "Unknown" and "Participant" stay, any other label is registered as a
// participant under its lower-cased form and comes back as the participant's name.
std::optional<std::string> enhanceSpeakerName(ParticipantManager& participants,
                                              const std::optional<std::string>& label);

}  // namespace velko
