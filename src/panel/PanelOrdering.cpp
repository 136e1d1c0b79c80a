/*
 * Orders what the smart panel shows: transcript segments by time, and action lists in which new
 * actions push out the shown ones they repeat. withoutRepeats does the matching for both filters.
 * It takes a key from each shown action's lower-cased text and looks for it inside every new
 * action's lower-cased text. mergeObjectionActions builds on the prefix filter and caps its result
 * at panelActionCount.
 */
#include "panel/PanelOrdering.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "platform/text/Text.h"

namespace velko {
namespace {

// Length of the key the prefix filter compares, counted as Text::prefix counts it.
constexpr std::size_t kPrefixLength = 10;

// The shown actions for which no new action's lower-cased text contains `key` of them.
std::vector<ContextualAction> withoutRepeats(
    const std::vector<ContextualAction>& shown, const std::vector<ContextualAction>& incoming,
    const std::function<std::string(const std::string&)>& key) {
    // New texts are lower-cased once here rather than once for each shown action.
    std::vector<std::string> incomingTexts;
    for (const auto& action : incoming) incomingTexts.push_back(Text::lowercased(action.text));
    std::vector<ContextualAction> kept;
    for (const auto& action : shown) {
        const std::string needle = key(Text::lowercased(action.text));
        const bool repeated =
            std::any_of(incomingTexts.begin(), incomingTexts.end(),
                        [&](const std::string& text) { return Text::contains(text, needle); });
        if (!repeated) kept.push_back(action);
    }
    return kept;
}

}  // namespace

void sortTranscriptSegmentsByTime(std::vector<SpeakerTranscriptSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const SpeakerTranscriptSegment& a, const SpeakerTranscriptSegment& b) {
                         return a.timestamp < b.timestamp;
                     });
}

std::vector<ContextualAction> removeActionsMatchingByPrefix(
    const std::vector<ContextualAction>& shown, const std::vector<ContextualAction>& incoming) {
    return withoutRepeats(
        shown, incoming, [](const std::string& text) { return Text::prefix(text, kPrefixLength); });
}

std::vector<ContextualAction> removeActionsContainedIn(
    const std::vector<ContextualAction>& shown, const std::vector<ContextualAction>& incoming) {
    return withoutRepeats(shown, incoming, [](const std::string& text) { return text; });
}

std::vector<ContextualAction> mergeObjectionActions(const std::vector<ContextualAction>& shown,
                                                    const std::vector<ContextualAction>& incoming) {
    std::vector<ContextualAction> merged;
    for (const auto type :
         {ContextualAction::ActionType::question, ContextualAction::ActionType::suggestion}) {
        std::copy_if(incoming.begin(), incoming.end(), std::back_inserter(merged),
                     [type](const ContextualAction& action) { return action.type == type; });
    }
    // Repeats are judged against every new action, including kinds left out above. The loop stops
    // once the list is full: with 1 new question and shown [A, B, C] all surviving, the result is
    // [question, A, B].
    for (auto& survivor : removeActionsMatchingByPrefix(shown, incoming)) {
        if (merged.size() >= panelActionCount) break;
        merged.push_back(std::move(survivor));
    }
    // Needed only when the new questions and suggestions alone exceed the count: with 4 of them,
    // merged holds 4 and the last one is cut.
    if (merged.size() > panelActionCount) merged.resize(panelActionCount);
    return merged;
}

}  // namespace velko
