/*
 * Keeps the smart panel's current tip and a bounded history of earlier ones. They are fed by
 * displaySmartPanelTip notifications once startListeningForTips has run, and cleared when the
 * spotlight search is hidden. Each incoming tip passes a chain of filters before addTip moves the
 * current tip into history and posts the new one to the main loop. currentTip and isVisible
 * therefore change on a later loop turn, not inside the notification handler.
 */
#include "overlay/SmartPersistentPanelViewModel.h"

#include "overlay/OverlayNotifications.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

void panelLine(const std::string& text) {
    Log::line("🧪", "SMART PANEL", text);
}

// The typed answer to a question of the "Ask about your screen" panel, and the placeholder text
// that Listen shows while it works out its actions: an answer must not replace it.
constexpr const char* kAskAISource = "Ask AI";
constexpr const char* kListenAnalyzingText = "Analyzing conversation for contextual actions";

}  // namespace

// Always appends the ellipsis, even when the text is shorter than count; it only shortens log
// lines here.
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
    panelLine("ViewModel started listening for tips");
    hideObserver_ = notifications_.observe(
        overlay_notifications::hideSpotlightSearch, loop_, [this](const Notification&) {
            panelLine("SpotlightSearch hidden - clearing any remaining tips");
            clearCurrentTip();
        });
    tipObserver_ =
        notifications_.observe(overlay_notifications::displaySmartPanelTip, loop_,
                               [this](const Notification& note) { handleTipNotification(note); });
}

void SmartPersistentPanelViewModel::handleTipNotification(const Notification& note) {
    // The checks run in order: re-entry, wrong payload type, the same id as the last accepted tip,
    // then an Ask AI answer during Listen analysis; the first that matches drops the tip.
    if (isProcessingTip_) {
        panelLine("BLOCKED: Already processing a tip");
        return;
    }
    panelLine("Received tip notification");
    const auto* tip = note.objectAs<TipModel>();
    if (!tip) {
        panelLine("ERROR: Notification object is not TipModel");
        return;
    }
    // Only the most recent id is remembered, so a tip repeating an older id passes. addTip sets
    // lastTipId_ before the display update, so a repeat arriving before that update runs is still
    // blocked.
    if (lastTipId_ && *lastTipId_ == tip->id) {
        panelLine("BLOCKED: Duplicate tip ID");
        return;
    }
    // This reads the tip already displayed; one posted by addTip but not yet applied is not seen.
    const auto current = currentTip.get();
    if (tip->source == kAskAISource && current &&
        Text::contains(current->text, kListenAnalyzingText)) {
        panelLine("BLOCKED: SpotlightSearch response blocked while Listen mode is analyzing");
        return;
    }
    panelLine("Processing tip: " + quotedStart(tip->text, 100));
    addTip(*tip);
}

void SmartPersistentPanelViewModel::addTip(const TipModel& tip) {
    isProcessingTip_ = true;
    lastTipId_ = tip.id;
    panelLine("Adding new tip to current display");
    // The history takes the tip current now: a tip added a moment ago and not yet shown never
    // enters it.
    if (auto current = currentTip.get()) {
        auto history = tipHistory.get();
        history.insert(history.begin(), std::move(*current));
        // The history is newest first: with maxHistorySize 3, history [a, b, c] and current d give
        // [d, a, b].
        if (history.size() > maxHistorySize) history.resize(maxHistorySize);
        tipHistory = std::move(history);
        panelLine("Moved previous tip to history");
    }
    loop_.post(lifetime_.guard([this, tip] {
        currentTip = tip;
        isVisible = true;
        panelLine("Set new current tip: " + quotedStart(tip.text, 100));
        panelLine("UI should now update to show response");
    }));
    isProcessingTip_ = false;
}

void SmartPersistentPanelViewModel::clearCurrentTip() {
    panelLine("Clearing current tip to prevent mode mixing");
    // Posted like the update in addTip, so a tip posted before the clear is applied first and then
    // removed; history and isVisible stay as they are.
    loop_.post(lifetime_.guard([this] { currentTip = std::nullopt; }));
}

}  // namespace velko
