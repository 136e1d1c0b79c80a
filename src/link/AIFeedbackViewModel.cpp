#include "link/AIFeedbackViewModel.h"

namespace velko {

AIFeedbackViewModel::AIFeedbackViewModel(Stream<TipModel> tips, const ConnectionStateSource& link,
                                         MainLoop& loop)
    : delayed_(loop),
      currentTip_(std::nullopt, loop),
      currentSuggestions_(std::nullopt, loop),
      connectionState_(ConnectionState{}, loop),
      showConnectionStatus_(false, loop),
      showConfidence_(false, loop) {
    setupBindings(std::move(tips), link);
}

// Each state raises the flag for 3 s; a later change does not extend the earlier reset.
void AIFeedbackViewModel::setupBindings(Stream<TipModel> tips, const ConnectionStateSource& link) {
    tipSubscription_ = tips.subscribe([this](const TipModel& tip) {
        currentTip_.set(tip);
        scheduleTipDismissal(tipLifetime);
    });
    stateSubscription_ = link.connectionStateSubject().subscribe([this](const ConnectionState& s) {
        connectionState_.set(s);
        showConnectionStatus_.set(true);
        delayed_.after(statusLifetime, [this] { showConnectionStatus_.set(false); });
    });
}

// GCC 12 with the sanitizers wrongly sees the empty optional's vector as read uninitialised when
// the suggestions are cleared. Clang has no such warning.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void AIFeedbackViewModel::scheduleTipDismissal(Duration delay) {
    const auto shown = currentTip_.get();
    const std::optional<std::string> noted = shown ? std::optional(shown->id) : std::nullopt;
    delayed_.after(delay, [this, noted] {
        const auto now = currentTip_.get();
        if ((now ? std::optional(now->id) : std::nullopt) != noted) return;
        currentTip_.set(std::nullopt);
        currentSuggestions_.set(std::nullopt);
    });
}
#pragma GCC diagnostic pop

}  // namespace velko
