/*
 * Holds the smart panel's current tip and its history, and feeds them from the notification bus.
 * Tip notifications pass through the filters in handleTipNotification into addTip, a restored
 * service withdraws its tips, and hiding the spotlight search clears the current tip. Changes to
 * currentTip are posted to the main loop rather than made at once, so addTip still reads the tip
 * that is current while the new one waits. Each posted step is wrapped by lifetime_. lastTipId_
 * and latestOutage_ carry state between calls so that repeats are dropped.
 */
#include "panel/SmartPersistentPanelViewModel.h"

#include <algorithm>

#include "overlay/OverlayNotifications.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

void viewModelLine(const std::string& text) {
    Log::line("🧪", "SMART PANEL", text);
}

// The placeholder text that Listen shows while it works out its actions: an answer of the "Ask
// about your screen" panel must not replace it.
constexpr const char* kListenAnalyzingText = "Analyzing conversation for contextual actions";

}  // namespace

std::string quotedStart(const std::string& text, std::size_t count) {
    return Text::prefix(text, count) + "...";
}

SmartPersistentPanelViewModel::SmartPersistentPanelViewModel(NotificationCenter& notifications,
                                                             MainLoop& loop)
    : currentTip(std::nullopt, loop),
      tipHistory({}, loop),
      isVisible(false, loop),
      notifications_(notifications),
      loop_(loop) {}

void SmartPersistentPanelViewModel::startListeningForTips() {
    viewModelLine("ViewModel started listening for tips");
    hideObserver_ = notifications_.observe(panel_notifications::hideSpotlightSearch, loop_, [this] {
        // Goes through clearCurrentTip, so hiding also forgets the latest outage.
        viewModelLine("SpotlightSearch hidden - clearing any remaining tips");
        clearCurrentTip();
    });
    tipObserver_ =
        notifications_.observe(panel_notifications::displaySmartPanelTip, loop_,
                               [this](const TipModel& tip) { handleTipNotification(tip); });
    restoredObserver_ =
        notifications_.observe<Service>(ServiceNotifications::serviceRestored, loop_,
                                        [this](const Service& service) { withdrawTips(service); });
}

void SmartPersistentPanelViewModel::handleTipNotification(const TipModel& tip) {
    // isProcessingTip_ is only set inside addTip's synchronous body, so this is true only for a
    // tip that arrives while that body runs.
    if (isProcessingTip_) {
        viewModelLine("BLOCKED: Already processing a tip");
        return;
    }
    viewModelLine("Received tip notification");
    // Only the last accepted id is compared, so an id that repeats after a different tip passes
    // again.
    if (lastTipId_ && *lastTipId_ == tip.id) {
        viewModelLine("BLOCKED: Duplicate tip ID");
        return;
    }
    const auto current = currentTip.get();
    // Reads currentTip as it stands now: a placeholder tip still waiting in a posted step is not
    // seen, and the ask-AI answer gets through.
    if (tip.source == TipModel::askAISource && current &&
        Text::contains(current->text, kListenAnalyzingText)) {
        viewModelLine("BLOCKED: SpotlightSearch response blocked while Listen mode is analyzing");
        return;
    }
    viewModelLine("Processing tip: " + quotedStart(tip.text, 100));
    addTip(tip);
}

void SmartPersistentPanelViewModel::addTip(const TipModel& tip) {
    // Compares only with the latest outage. A tip without a service always passes and overwrites
    // latestOutage_ with its empty service, so the same outage can be shown again after any other
    // tip.
    if (tip.service && tip.service == latestOutage_) {
        viewModelLine("BLOCKED: This outage is already shown: " + quotedStart(tip.text, 100));
        return;
    }
    latestOutage_ = tip.service;
    isProcessingTip_ = true;
    lastTipId_ = tip.id;
    viewModelLine("Adding new tip to current display");
    // The history takes the tip current now: a tip added a moment ago and not yet shown never
    // enters it.
    if (auto current = currentTip.get()) {
        // The history is copied, edited and assigned back whole, so tipHistory publishes one
        // change. The newest tip goes first and resize drops everything beyond ten, so an eleventh
        // entry falls off the end.
        auto history = tipHistory.get();
        history.insert(history.begin(), std::move(*current));
        if (history.size() > maxHistorySize) history.resize(maxHistorySize);
        tipHistory = std::move(history);
        viewModelLine("Moved previous tip to history");
    }
    // The tip is captured by value, so the posted step still has it after the caller's tip is
    // gone.
    loop_.post(lifetime_.guard([this, tip] {
        currentTip = tip;
        isVisible = true;
        viewModelLine("Set new current tip: " + quotedStart(tip.text, 100));
        viewModelLine("UI should now update to show response");
    }));
    isProcessingTip_ = false;
}

void SmartPersistentPanelViewModel::withdrawTips(Service service) {
    // Forgetting the outage lets a later failure of the same service be shown again.
    if (latestOutage_ == service) latestOutage_.reset();
    auto history = tipHistory.get();
    const auto removed =
        std::erase_if(history, [service](const TipModel& tip) { return tip.service == service; });
    // The history is republished only when a tip was removed, so subscribers see nothing for a
    // service with no tips kept.
    if (removed > 0) tipHistory = std::move(history);
    // After any tip still on its way to being current.
    loop_.post(lifetime_.guard([this, service] {
        const auto current = currentTip.get();
        // Only a current tip of the restored service is cleared; a tip from any other source
        // stays.
        if (!current || current->service != service) return;
        viewModelLine("Service restored - clearing its error tip");
        currentTip = std::nullopt;
    }));
}

void SmartPersistentPanelViewModel::clearCurrentTip() {
    viewModelLine("Clearing current tip to prevent mode mixing");
    // The outage memory resets at once, but the tip clears one turn later, after any tip that
    // addTip has already posted.
    latestOutage_.reset();
    loop_.post(lifetime_.guard([this] { currentTip = std::nullopt; }));
}

}  // namespace velko
