#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/ConnectionStateSource.h"
#include "model/TipModel.h"
#include "platform/DelayedCalls.h"
#include "platform/Published.h"
#include "platform/Subscription.h"

namespace velko {

// What a view of the server's feedback would show: the current feedback tip, gone by itself
// after 7 s, and the link's state, flagged for 3 s after each change. Nothing shows it yet.
// Main thread; its delayed changes end with it.
class AIFeedbackViewModel {
public:
    static constexpr Duration tipLifetime = std::chrono::seconds(7);
    static constexpr Duration statusLifetime = std::chrono::seconds(3);

    AIFeedbackViewModel(Stream<TipModel> tips, const ConnectionStateSource& link, MainLoop& loop);

    const Published<std::optional<TipModel>>& currentTip() const { return currentTip_; }
    const Published<std::optional<std::vector<std::string>>>& currentSuggestions() const {
        return currentSuggestions_;
    }
    const Published<ConnectionState>& connectionState() const { return connectionState_; }
    const Published<bool>& showConnectionStatus() const { return showConnectionStatus_; }
    const Published<bool>& showConfidence() const { return showConfidence_; }

    // Clears the tip after `delay` if it is still the one shown now.
    void scheduleTipDismissal(Duration delay);

private:
    void setupBindings(Stream<TipModel> tips, const ConnectionStateSource& link);

    DelayedCalls delayed_;
    Published<std::optional<TipModel>> currentTip_;
    Published<std::optional<std::vector<std::string>>> currentSuggestions_;
    Published<ConnectionState> connectionState_;
    Published<bool> showConnectionStatus_;
    Published<bool> showConfidence_;
    Subscription tipSubscription_;
    Subscription stateSubscription_;
};

}  // namespace velko
