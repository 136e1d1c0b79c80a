#pragma once

namespace velko {

// What the suggestion tracker reports of the coaching so far; the smart panel's analytics
// section shows it. Only the figures the panel draws.
struct TrackingStatistics {
    int totalSuggestions = 0;
    int effectiveSuggestions = 0;
    // 0 to 1.
    double overallEffectiveness = 0;
    // Seconds.
    double averageResponseTime = 0;
};

// The user's coaching profile as the panel shows it: how many interactions it has learnt from.
struct UserCoachingProfile {
    int interactionCount = 0;
};

}  // namespace velko
