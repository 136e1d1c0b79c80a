#pragma once

#include <optional>
#include <string>

#include "model/ServiceStatus.h"
#include "platform/Clock.h"

namespace velko {

// The unit of everything the overlay shows.
struct TipModel {
    enum class TipType { suggestion, warning, insight };

    std::string id;  // upper-case UUID text
    std::string text;
    TipType type = TipType::suggestion;
    std::optional<std::string> source;
    std::optional<float> confidence;
    WallTime timestamp;
    std::optional<double> preferredWidth;
    std::optional<double> preferredHeight;
    double maxWidth = 480;
    // For a tip about a service's failure: the service, whose restoration takes the tip away.
    std::optional<Service> service;

    // The sources of the "Ask about your screen" panel's tips: its question pipeline writes them,
    // the overlay's root and the smart panel tell its tips by them.
    static constexpr const char* askAISource = "Ask AI";
    static constexpr const char* askAIErrorSource = "Ask AI Error";
    static constexpr const char* webSearchSource = "Web Search";
    static constexpr const char* webSearchErrorSource = "Web Search Error";
    static constexpr const char* smartModeSource = "Smart Mode";
    static constexpr const char* smartModeEnhancedSource = "Smart Mode Enhanced";
    static constexpr const char* questionPanelSources[] = {webSearchSource, webSearchErrorSource,
                                                           smartModeSource, smartModeEnhancedSource,
                                                           askAISource,     askAIErrorSource};

    // A tip that reports a failure is shown as one, not as an answer.
    bool isError() const { return type == TipType::warning; }

    // A new tip with a fresh id, stamped now on `clock`.
    static TipModel make(std::string text, TipType type, const Clock& clock);

    // What the overlay shows: a long text (61 characters or more) is cut to its first sentence
    // when that is short enough, otherwise to 57 characters and "...".
    std::string displayText() const;

    // A tip is its id: a copy with another text is still the same tip.
    bool operator==(const TipModel& other) const { return id == other.id; }
};

}  // namespace velko
