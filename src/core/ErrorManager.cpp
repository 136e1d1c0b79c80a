/*
 * Handles one reported error in four steps: console and system-log output, a bounded newest-first
 * history, a warning tip for serious errors, and per-error recovery notes. The history is changed
 * and the tip display is read only inside steps posted to the main loop. Logging and the callback
 * run on the reporting thread.
 */
#include "core/ErrorManager.h"

#include <string>

#include "platform/Log.h"

namespace velko {

ErrorManager::ErrorManager(MainLoop& loop, TipDisplay* display) : loop_(loop), display_(display) {}

void ErrorManager::handleError(const VelkoError& error) {
    logError(error);
    recordError(error);
    presentErrorTip(error);
    attemptRecovery(error);
    if (onErrorOccurred) onErrorOccurred(error);
}

void ErrorManager::logError(const VelkoError& error) {
    const std::string domain(rawValue(error.domain));
    const std::string severity(severityName(error.severity));
    const std::string code = std::to_string(error.code);

    // Info is written at info priority, warning and error at error priority, and critical at
    // fault. Only error and critical put the code in the system-log line.
    switch (error.severity) {
        case ErrorSeverity::info:
            SystemLog::write(SystemLog::Priority::info, "[" + domain + "] " + error.message);
            break;
        case ErrorSeverity::warning:
            SystemLog::write(SystemLog::Priority::error, "[" + domain + "] " + error.message);
            break;
        case ErrorSeverity::error:
            SystemLog::write(SystemLog::Priority::error,
                             "[" + domain + ":" + code + "] " + error.message);
            break;
        case ErrorSeverity::critical:
            SystemLog::write(SystemLog::Priority::fault,
                             "[" + domain + ":" + code + "] " + error.message);
            break;
    }
    // The console line always carries the code and names the severity twice, e.g. "Velko
    // <severity>: [domain:42] <severity>: message".
    Log::print("Velko " + severity + ": [" + domain + ":" + code + "] " + severity + ": " +
               error.message);

    if (error.underlyingError) {
        SystemLog::write(
            SystemLog::Priority::error,
            "Underlying error details: " + error.underlyingError->localizedDescription);
        Log::print("Underlying error: " + error.underlyingError->debugDescription);
    }
}

void ErrorManager::recordError(const VelkoError& error) {
    // The step captures a copy of the error and this, so the manager must outlive it. Inserting at
    // the front and then popping the back keeps the 20 newest.
    loop_.post([this, error] {
        recentErrors_.insert(recentErrors_.begin(), error);
        if (recentErrors_.size() > maxStoredErrors) recentErrors_.pop_back();
    });
}

void ErrorManager::presentErrorTip(const VelkoError& error) {
    if (error.severity == ErrorSeverity::info || error.severity == ErrorSeverity::warning) return;
    std::string text = error.message;
    if (error.recoverySuggestion) text += "\n\n" + *error.recoverySuggestion;
    TipModel tip = TipModel::make(std::move(text), TipModel::TipType::warning, loop_.clock());
    tip.service = error.service;
    loop_.post([this, tip = std::move(tip), error] {
        // The display is read when the step runs, not when the error is reported. A display set in
        // between still shows the tip, and a null display drops it.
        if (TipDisplay* display = display_.load()) display->displayErrorTip(tip, error);
    });
}

void ErrorManager::attemptRecovery(const VelkoError& error) {
    const std::string code = std::to_string(error.code);
    // Only two cases have rules here. The permissions case with code 6000 logs on the main loop,
    // the critical camera case logs at once on the caller's thread, and every other error does
    // nothing.
    if (error.domain == ErrorDomain::permissions && error.code == 6000) {
        loop_.post([code] {
            Log::print("ErrorManager: Detected camera permission denial (code " + code +
                       "). User message should guide to settings.");
        });
    } else if (error.domain == ErrorDomain::camera && error.severity == ErrorSeverity::critical) {
        Log::print("ErrorManager: Considering recovery for critical camera error (code: " + code +
                   "). Disabling feature might be necessary.");
    }
}

}  // namespace velko
