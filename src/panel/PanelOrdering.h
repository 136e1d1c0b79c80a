#pragma once

#include <cstddef>
#include <vector>

#include "insight/Coaching.h"
#include "speech/Speaker.h"

namespace velko {

// Oldest first; segments of the same time keep their order.
void sortTranscriptSegmentsByTime(std::vector<SpeakerTranscriptSegment>& segments);

// The shown actions that no new action repeats: one is dropped when a new action's text
// contains its first ten characters, ignoring case. In their order.
std::vector<ContextualAction> removeActionsMatchingByPrefix(
    const std::vector<ContextualAction>& shown, const std::vector<ContextualAction>& incoming);
// The same, dropping only a shown action whose whole text a new action's text contains.
std::vector<ContextualAction> removeActionsContainedIn(
    const std::vector<ContextualAction>& shown, const std::vector<ContextualAction>& incoming);

// How many actions the panel shows: the analysis cycle picks this many, and a merge keeps it.
inline constexpr std::size_t panelActionCount = 3;

// The panel's list after objection actions arrive: their questions, their suggestions (other
// kinds are not kept), then the shown actions that they do not repeat, until the list holds the
// panel's three: an objection's action takes the place of the last shown one rather than being a
// fourth.
std::vector<ContextualAction> mergeObjectionActions(const std::vector<ContextualAction>& shown,
                                                    const std::vector<ContextualAction>& incoming);

}  // namespace velko
