#pragma once

#include <optional>
#include <string>
#include <vector>

#include "insight/Coaching.h"

namespace velko {

// How the smart panel reads the live conversation out of the analysis cycle's actions and the
// context store's summary text. Pure functions; any thread.
struct ConversationFlowRules {
    static constexpr const char* listeningLine = "Listening for conversation...";
    static constexpr const char* startingLine = "Starting conversation analysis...";
    static constexpr const char* noActivityMarker = "No recent conversation activity";
    static constexpr const char* discussionTopicsPhase = "Discussion Topics";
    static constexpr std::size_t maxTopics = 3;

    // The summary lines of the store's summary text: nothing when it says that nothing was said
    // recently (the panel keeps analysing), else its lines without bullets, blanks and hyphens
    // at their ends, or the starting line when none is left.
    static std::optional<std::vector<std::string>> summaryLines(const std::string& summaryText);
    // Whether the panel's summary lines are a summary the analyses gave, not the listening or
    // starting line that stands for one still to come.
    static bool isSummary(const std::vector<std::string>& lines);

    // "Ask Procurement for ..." gives Procurement; none for a lower-case word.
    static std::optional<std::string> extractParticipantName(const std::string& text);
    // A topic of an action's text, lower-cased: what follows "define " (one word) or "about "
    // (two words), else the first known keyword.
    static std::optional<std::string> extractTopic(const std::string& text);

    // What the actions tell of the conversation: each name and topic once, in order of first
    // appearance.
    struct Metadata {
        std::vector<std::string> participants;
        std::vector<std::string> topics;
    };
    static Metadata metadataFromActions(const std::vector<ContextualAction>& actions);
};

}  // namespace velko
