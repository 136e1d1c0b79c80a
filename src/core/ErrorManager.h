#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "model/TipDisplay.h"
#include "model/VelkoError.h"
#include "platform/MainLoop.h"

namespace velko {

// The one place failures the user should know about are reported: it writes them to the system
// log and the console, keeps the newest 20, shows the serious ones as a warning tip, and applies
// the recovery rules. Reporting never fails and may happen on any thread.
class ErrorManager {
public:
    static constexpr size_t maxStoredErrors = 20;

    // `display` may be null until the overlay exists (tips are then not shown).
    explicit ErrorManager(MainLoop& loop, TipDisplay* display = nullptr);

    void setTipDisplay(TipDisplay* display) { display_.store(display); }

    // Log, record, show, recover, then call onErrorOccurred, in that order, on the caller's thread.
    void handleError(const VelkoError& error);

    void logError(const VelkoError& error);
    void recordError(const VelkoError& error);
    void presentErrorTip(const VelkoError& error);
    void attemptRecovery(const VelkoError& error);

    // Newest first. Main thread only: recording happens there.
    const std::vector<VelkoError>& recentErrors() const { return recentErrors_; }

    // Called with every report, on the reporting thread. Set it before reports can arrive.
    std::function<void(const VelkoError&)> onErrorOccurred;

private:
    MainLoop& loop_;
    std::atomic<TipDisplay*> display_;
    std::vector<VelkoError> recentErrors_;
};

}  // namespace velko
