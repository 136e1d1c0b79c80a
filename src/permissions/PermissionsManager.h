#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ErrorManager.h"
#include "model/PermissionType.h"
#include "permissions/ApplicationControl.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "platform/permissions/DeviceAccess.h"
#include "platform/permissions/SystemSettings.h"
#include "platform/speech/SpeechRecognizer.h"

namespace velko {

// What the permissions service works with.
struct PermissionServices {
    DeviceAccess& devices;
    SpeechRecognizerProvider& speech;
    SystemSettings& settings;
    ErrorManager& errors;
    MainLoop& loop;
    TaskPool& pool;
    UserDefaults& defaults;
    ApplicationControl& application;
};

// The one place that knows, for each privacy permission, how to test it without disturbing the
// user, how to bring it to a decision, and where the user grants it by hand. On Linux nobody is
// asked: a permission is the capability it guards, probed (see DeviceAccess), and a request
// probes again. Refusals are reported to the error manager as warnings.
//
// Main thread only. Probes of the sound server run on the pool; their answers come back to the
// main loop before anything is reported or completed, and are dropped once the service is gone.
class PermissionsManager {
public:
    using Completion = std::function<void(bool granted)>;

    // Set just before the restart that follows the microphone registration; the next launch
    // finds it and removes it.
    static constexpr const char* restartMarkerKey = "ShouldRestartAsLSUIElement";

    explicit PermissionsManager(PermissionServices services);
    PermissionsManager(const PermissionsManager&) = delete;
    PermissionsManager& operator=(const PermissionsManager&) = delete;

    // Synchronous; shows nothing and reports nothing. The microphone's test asks the sound
    // server and so blocks for as long as it takes to answer.
    bool checkPermission(PermissionType type);
    // Calls `completion` once with whether the permission is granted: before returning when the
    // answer is known at once, else later on the main loop.
    void requestPermission(PermissionType type, Completion completion);
    void requestMicrophoneAccess(Completion completion);
    // Whether any recogniser of "en-US", "de-DE", "fr-FR" or the user's locale is available.
    bool isDictationAvailable();
    // Opens the settings where the user can act on `type`; answers whether something opened.
    // Reports (3002) when nothing could.
    bool openSystemSettings(PermissionType type);
    // What the user can do about `type` on Linux when no settings pane helps.
    static std::string manualSteps(PermissionType type);
    // A report of the permissions area.
    static VelkoError permissionError(std::string message, std::optional<std::string> suggestion,
                                      int64_t code = 3001,
                                      ErrorSeverity severity = ErrorSeverity::warning);

    void registerMicrophoneWithTCC(Completion completion);
    void handleMicrophoneGrantResult(bool granted, CaptureAuthorizationStatus status,
                                     Completion completion);
    void restartApplication();
    // At launch, before anything else.
    void completePostRestartCheck();

private:
    using StatusHandler = std::function<void(CaptureAuthorizationStatus)>;

    void requestScreenRecording(const Completion& completion);
    void requestAccessibility(const Completion& completion);
    void requestMicrophone(const Completion& completion);
    void requestCamera(const Completion& completion);
    void requestSpeech(const Completion& completion);
    void requestDictation(const Completion& completion);
    // Runs `probe` on the pool; `onWorker` sees the status there, `onMain` on the main loop.
    void reprobe(CaptureAuthorizationStatus (DeviceAccess::*probe)(), StatusHandler onMain,
                 StatusHandler onWorker = {});
    void report(const std::string& message, const std::string& suggestion, int64_t code = 3001);
    void later(Duration delay, MainLoop::Task task);

    PermissionServices services_;
    std::vector<TimerHandle> timers_;
    Lifetime lifetime_;
};

}  // namespace velko
