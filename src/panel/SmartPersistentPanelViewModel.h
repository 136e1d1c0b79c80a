#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/TipModel.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"

namespace velko {

// The smart panel's tip model: the tip its response area shows, the tips shown before it (newest
// first, at most ten) and whether a tip has been shown. The one receiver of
// "DisplaySmartPanelTip"; the smart panel also hands it tips directly. One per overlay root view,
// shared by the smart panel and the action response panel. Main loop only.
class SmartPersistentPanelViewModel {
public:
    static constexpr std::size_t maxHistorySize = 10;

    SmartPersistentPanelViewModel(NotificationCenter& notifications, MainLoop& loop);
    SmartPersistentPanelViewModel(const SmartPersistentPanelViewModel&) = delete;
    SmartPersistentPanelViewModel& operator=(const SmartPersistentPanelViewModel&) = delete;

    // Starts taking "DisplaySmartPanelTip", "HideSpotlightSearch" and "ServiceRestored"; a later
    // call replaces the registrations, so each notification still reaches the model once.
    void startListeningForTips();
    // Makes `tip` current one main-loop turn later; the tip current now goes to the history. A
    // tip about a failing service is dropped while the latest tip reports the same outage.
    void addTip(const TipModel& tip);
    // The service works again: its tips leave the current tip and the history.
    void withdrawTips(Service service);
    // Clears the current tip one main-loop turn later; the history stays.
    void clearCurrentTip();

    Published<std::optional<TipModel>> currentTip;
    Published<std::vector<TipModel>> tipHistory;
    Published<bool> isVisible;

private:
    void handleTipNotification(const Notification& note);

    NotificationCenter& notifications_;
    MainLoop& loop_;
    bool isProcessingTip_ = false;
    std::optional<std::string> lastTipId_;
    // The service of the latest tip added, while that tip reports its failure.
    std::optional<Service> latestOutage_;
    ObserverToken hideObserver_;
    ObserverToken tipObserver_;
    ObserverToken restoredObserver_;
    // The deferred steps do nothing once the model is gone.
    Lifetime lifetime_;
};

// The first `count` characters of `text` followed by "...", whatever its length: how the panel's
// log lines quote a text.
std::string quotedStart(const std::string& text, std::size_t count);

}  // namespace velko
