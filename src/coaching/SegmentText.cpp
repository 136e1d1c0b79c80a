/*
 * Flattens a segment list into its joined text, its distinct speakers, and the speakers an action
 * may name, and counts the pieces in a text.
 */
#include "coaching/SegmentText.h"

#include <algorithm>

#include "platform/text/Text.h"

namespace velko::coaching {

std::string conversationText(const std::vector<ConversationSegment>& segments) {
    std::vector<std::string> texts;
    texts.reserve(segments.size());
    for (const auto& segment : segments) texts.push_back(segment.text);
    return Text::joined(texts, " ");
}

std::vector<std::string> speakerSet(const std::vector<ConversationSegment>& segments) {
    std::vector<std::string> speakers;
    for (const auto& segment : segments) {
        // Segments with no speaker are skipped; the linear find keeps first-heard order at a cost
        // quadratic in the number of distinct speakers.
        if (segment.speaker &&
            std::find(speakers.begin(), speakers.end(), *segment.speaker) == speakers.end()) {
            speakers.push_back(*segment.speaker);
        }
    }
    return speakers;
}

std::vector<std::string> participantsOf(const std::vector<ConversationSegment>& segments) {
    auto participants = speakerSet(segments);
    // Removes only the exact lower-case label, so "Unknown" stays.
    std::erase(participants, "unknown");
    return participants;
}

std::size_t pieceCount(const std::string& text) {
    return Text::split(text).size();
}

}  // namespace velko::coaching
