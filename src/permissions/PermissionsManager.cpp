/*
 * Answers whether each permission type is held and asks for it, mapping the six types onto device
 * probes, the speech provider and a dictation check. A request ends through a Completion, which
 * may run at once, after a delay scheduled by later, or after reprobe runs a status probe on the
 * worker pool and brings the answer back to the main loop. Refusals are reported to the error
 * manager along with a suggestion. A separate microphone path switches the activation policy,
 * leaves a marker in the defaults and relaunches. On the next start, completePostRestartCheck
 * reads and clears that marker.
 */
#include "permissions/PermissionsManager.h"

#include "platform/Json.h"

#include "platform/Log.h"

namespace velko {
namespace {

std::string boolText(bool value) {
    return value ? "true" : "false";
}

// Logs the enum's underlying integer, so log lines show a raw number rather than a name.
std::string number(CaptureAuthorizationStatus status) {
    return std::to_string(static_cast<int>(status));
}

void print(const std::string& line) {
    Log::print(line);
}

const char* const kMicrophoneSuggestion =
    "Please enable microphone permission in System Settings to use speech detection features.";
const char* const kCameraSuggestion =
    "Please enable camera permission in System Settings for eye tracking.";
const char* const kSpeechSuggestion =
    "Please enable speech recognition permission in System Settings to use speech-to-text "
    "features.";

}  // namespace

PermissionsManager::PermissionsManager(PermissionServices services) : services_(services) {}

bool PermissionsManager::checkPermission(PermissionType type) {
    auto& devices = services_.devices;
    switch (type) {
        // Each check is a fresh probe with nothing cached, so a grant made elsewhere shows up on
        // the next call.
        case PermissionType::screenRecording: return devices.canCaptureScreen();
        case PermissionType::microphone:
            return devices.microphoneStatus() == CaptureAuthorizationStatus::authorized;
        case PermissionType::camera:
            return devices.cameraStatus() == CaptureAuthorizationStatus::authorized;
        case PermissionType::accessibility: return devices.canSynthesizeInput();
        case PermissionType::speech:
            return services_.speech.authorizationStatus() == SpeechAuthorizationStatus::authorized;
        case PermissionType::dictation: return isDictationAvailable();
    }
    return false;
}

void PermissionsManager::requestPermission(PermissionType type, Completion completion) {
    switch (type) {
        // Each branch hands the completion on. The helpers may call it before returning or later
        // from the main loop.
        case PermissionType::screenRecording: return requestScreenRecording(completion);
        case PermissionType::microphone: return requestMicrophone(completion);
        case PermissionType::camera: return requestCamera(completion);
        case PermissionType::accessibility: return requestAccessibility(completion);
        case PermissionType::speech: return requestSpeech(completion);
        case PermissionType::dictation: return requestDictation(completion);
    }
}

// Nothing can be asked: the display either lets us read it or not. The second look, a moment
// later, catches a display that was still coming up.
void PermissionsManager::requestScreenRecording(const Completion& completion) {
    // If the screen is already readable, the answer is given synchronously, before
    // requestPermission returns.
    if (services_.devices.canCaptureScreen()) return completion(true);
    // Example: a display that is unreadable now but readable 0.75 s later answers true with no
    // report. The delayed task is scheduled through later, which keeps its handle in timers_.
    later(seconds(0.75), [this, completion] {
        const bool granted = services_.devices.canCaptureScreen();
        if (!granted) {
            report("Screen recording permission not granted after request",
                   "Please enable screen recording permission in System Settings.");
        }
        completion(granted);
    });
}

// The X server offers XTest or it does not; there is no prompt to show.
void PermissionsManager::requestAccessibility(const Completion& completion) {
    // The answer is synchronous either way, so the caller has the result before this returns.
    if (services_.devices.canSynthesizeInput()) return completion(true);
    report("Accessibility permission not granted after request",
           "Please enable accessibility permission in System Settings for Velko to work "
           "properly.");
    completion(false);
}

void PermissionsManager::requestMicrophone(const Completion& completion) {
    const auto status = services_.devices.microphoneStatus();
    print("PermissionsManager: Current microphone permission status: " + number(status));
    // Denied and restricted share one report; only notDetermined probes again.
    switch (status) {
        case CaptureAuthorizationStatus::authorized: return completion(true);
        case CaptureAuthorizationStatus::denied:
        case CaptureAuthorizationStatus::restricted:
            print("PermissionsManager: Microphone permission previously denied or restricted");
            report("Microphone permission previously denied", kMicrophoneSuggestion);
            return completion(false);
        case CaptureAuthorizationStatus::notDetermined:
            print(
                "PermissionsManager: Microphone permission not determined - using enhanced TCC "
                "registration");
            // A refusal is reported here, on the main loop, after the re-probe answers.
            requestMicrophoneAccess([this, completion](bool granted) {
                print("PermissionsManager: Enhanced TCC registration completed. Granted: " +
                      boolText(granted));
                if (!granted) report("Microphone permission denied by user", kMicrophoneSuggestion);
                completion(granted);
            });
            return;
    }
}

void PermissionsManager::requestMicrophoneAccess(Completion completion) {
    print("PermissionsManager: Requesting microphone access through official API");
    reprobe(
        &DeviceAccess::microphoneStatus,
        [completion](CaptureAuthorizationStatus status) {
            // There is no dialog: the answer is whether the microphone opens now.
            const bool decided = status != CaptureAuthorizationStatus::notDetermined;
            // decided only selects the log line. The completion is true only for authorized, so a
            // re-probe that returns denied logs success but answers false.
            print(decided ? "✅ PermissionsManager: TCC registration successful - app should "
                            "appear in System Settings"
                          : "❌ PermissionsManager: TCC registration failed - app still not "
                            "registered");
            completion(status == CaptureAuthorizationStatus::authorized);
        },
        [](CaptureAuthorizationStatus status) {
            // This runs on the worker thread, before the main-loop answer is posted.
            print("PermissionsManager: Microphone access request completed. Granted: " +
                  boolText(status == CaptureAuthorizationStatus::authorized));
            print("PermissionsManager: Status after TCC registration: " + number(status));
        });
}

void PermissionsManager::requestCamera(const Completion& completion) {
    switch (services_.devices.cameraStatus()) {
        case CaptureAuthorizationStatus::authorized: return completion(true);
        case CaptureAuthorizationStatus::denied:
        case CaptureAuthorizationStatus::restricted:
            report("Camera permission previously denied", kCameraSuggestion);
            return completion(false);
        case CaptureAuthorizationStatus::notDetermined:
            // This is the same re-probe as for the microphone, without worker-side logging.
            reprobe(&DeviceAccess::cameraStatus,
                    [this, completion](CaptureAuthorizationStatus status) {
                        const bool granted = status == CaptureAuthorizationStatus::authorized;
                        if (!granted) report("Camera permission denied by user", kCameraSuggestion);
                        completion(granted);
                    });
            return;
    }
}

void PermissionsManager::requestSpeech(const Completion& completion) {
    switch (services_.speech.authorizationStatus()) {
        case SpeechAuthorizationStatus::authorized: return completion(true);
        case SpeechAuthorizationStatus::denied:
        case SpeechAuthorizationStatus::restricted:
            report("Speech recognition permission previously denied", kSpeechSuggestion);
            return completion(false);
        case SpeechAuthorizationStatus::notDetermined: break;
    }
    // The provider may answer on any thread, and at once: the answer goes round the main loop.
    auto answer = lifetime_.guard([this, completion](bool granted) {
        if (!granted) report("Speech recognition permission denied by user", kSpeechSuggestion);
        completion(granted);
    });
    // Only authorized counts as granted, so denied and restricted answers both give false.
    services_.speech.requestAuthorization(
        [&loop = services_.loop, answer](SpeechAuthorizationStatus status) {
            loop.post([answer, status]() mutable {
                answer(status == SpeechAuthorizationStatus::authorized);
            });
        });
}

void PermissionsManager::requestDictation(const Completion& completion) {
    // The answer is synchronous either way, with nothing to prompt for.
    if (isDictationAvailable()) return completion(true);
    report("macOS Dictation is disabled",
           "Please enable Dictation in System Settings > Keyboard > Dictation to use speech "
           "recognition features.");
    completion(false);
}

bool PermissionsManager::isDictationAvailable() {
    auto& speech = services_.speech;
    // Tries three fixed locales and then the current one; the first recognizer that exists and is
    // available wins. The current locale may repeat one of the three, which only adds a lookup.
    for (const std::string& locale : {std::string("en-US"), std::string("de-DE"),
                                      std::string("fr-FR"), speech.currentLocaleIdentifier()}) {
        const auto recognizer = speech.recognizer(locale);
        if (recognizer && recognizer->isAvailable()) return true;
    }
    return false;
}

// Only the microphone has a pane of its own (the sound settings' input); the rest are fixed
// outside any settings application (the session type, the X server, devices, packages).
bool PermissionsManager::openSystemSettings(PermissionType type) {
    // Because of short-circuiting, the general pane is tried only when the sound-input pane fails
    // to open.
    if (type == PermissionType::microphone && (services_.settings.open(SettingsPane::soundInput) ||
                                               services_.settings.open(SettingsPane::general))) {
        return true;
    }
    report("Failed to open System Settings for " + std::string(caseName(type)),
           "Please open System Settings manually and grant the required permissions.", 3002);
    return false;
}

std::string PermissionsManager::manualSteps(PermissionType type) {
    switch (type) {
        case PermissionType::screenRecording:
            return "Velko reads the screen through X11. Log in to an X11 (Xorg) session rather "
                   "than a Wayland one, then choose Check Again.";
        case PermissionType::microphone:
            return "No microphone could be opened through the sound server (PulseAudio or "
                   "PipeWire). Connect a microphone, make it the default input in your sound "
                   "settings, then choose Check Again.";
        case PermissionType::camera:
            return "No camera could be opened. Connect a camera and make sure your user may use "
                   "it (the \"video\" group), then choose Check Again.";
        case PermissionType::accessibility:
            return "Velko's tips and actions need the XTest extension of the X server, which this "
                   "display does not offer. Use an X11 session with XTest (Xorg has it), then "
                   "choose Check Again.";
        case PermissionType::speech:
        case PermissionType::dictation:
            return "Speech recognition needs the US English speech model (the Debian package "
                   "pocketsphinx-en-us). Install it, then choose Check Again.";
    }
    // This is reached only for a value outside the enumerators. The coordinator appends the result
    // after a blank line.
    return "";
}

void PermissionsManager::registerMicrophoneWithTCC(Completion completion) {
    print("🎤 [MICROPHONE] Starting TCC registration with LSUIElement workaround...");
    const auto status = services_.devices.microphoneStatus();
    print("🎤 [MICROPHONE] Current authorization status: " + number(status));
    switch (status) {
        case CaptureAuthorizationStatus::authorized:
            print("✅ [MICROPHONE] Already authorized");
            return completion(true);
        case CaptureAuthorizationStatus::denied:
            print("⚠️ [MICROPHONE] Previously denied");
            report("Microphone permission previously denied", kMicrophoneSuggestion);
            return completion(false);
        case CaptureAuthorizationStatus::restricted:
            print("⚠️ [MICROPHONE] Restricted");
            report("Microphone permission restricted",
                   "Microphone access is restricted by system policy.");
            return completion(false);
        case CaptureAuthorizationStatus::notDetermined: break;
    }
    print("🎤 [MICROPHONE] Permission not determined - applying enhanced LSUIElement workaround...");
    print("🔧 [WORKAROUND] Temporarily disabling LSUIElement for TCC registration...");
    // The application becomes a regular one and comes to the front before probing.
    // completePostRestartCheck switches it back to accessory after the relaunch.
    services_.application.setActivationPolicy(ActivationPolicy::regular);
    print("🔧 [WORKAROUND] Forcing app activation to ensure TCC registration...");
    services_.application.activate();
    // The probe starts 1.5 s after activation and runs on the worker pool; its answer reaches
    // handleMicrophoneGrantResult on the main loop.
    later(seconds(1.5), [this, completion] {
        print("🔧 [WORKAROUND] App activation complete - requesting microphone access...");
        reprobe(&DeviceAccess::microphoneStatus,
                [this, completion](CaptureAuthorizationStatus answer) {
                    handleMicrophoneGrantResult(answer == CaptureAuthorizationStatus::authorized,
                                                answer, completion);
                });
    });
}

void PermissionsManager::handleMicrophoneGrantResult(bool granted,
                                                     CaptureAuthorizationStatus status,
                                                     Completion completion) {
    print("🎤 [MICROPHONE] TCC registration complete. Status: " + number(status) +
          ", Granted: " + boolText(granted));
    // If the status is still undecided, there is no marker and no restart, and the regular
    // activation policy stays in place.
    if (status == CaptureAuthorizationStatus::notDetermined) {
        print("❌ [WORKAROUND] FAILED: TCC registration still failed even with enhanced workaround");
        print("❌ [WORKAROUND] App will remain visible in dock for manual permission setting");
        return completion(false);
    }
    print(
        "✅ [WORKAROUND] SUCCESS: App registered with TCC! Preparing to restart as LSUIElement...");
    // The marker survives the relaunch in the defaults, and completePostRestartCheck reads it on
    // the next start.
    services_.defaults.set(restartMarkerKey, true);
    // Any decided status leads to a restart, a denial included. The completion runs now, 3 s
    // before the relaunch.
    later(seconds(3.0), [this] { restartApplication(); });
    completion(granted);
}

// The program is started again directly, by the application once it has wound down: no shell
// reads its path and no script is left in a folder that other users can write to.
void PermissionsManager::restartApplication() {
    print("🔄 [RESTART] Executing restart script and terminating current instance...");
    services_.application.terminateAndRelaunch();
}

void PermissionsManager::completePostRestartCheck() {
    // Without the marker, as on an ordinary start, nothing happens.
    if (!services_.defaults.boolValue(restartMarkerKey)) return;
    print(
        "🔄 [POST-RESTART] App restarted after TCC registration - switching to LSUIElement "
        "mode...");
    print("🔍 [TCC-CHECK] Verifying microphone permission status after restart...");
    const auto status = services_.devices.microphoneStatus();
    // restricted and notDetermined both print UNKNOWN.
    const char* word = status == CaptureAuthorizationStatus::authorized ? "GRANTED"
                       : status == CaptureAuthorizationStatus::denied   ? "DENIED"
                                                                        : "UNKNOWN";
    print("🎤 [TCC-CHECK] Current microphone status: " + number(status) + " (" + word + ")");
    // The marker is cleared before the policy switch, so the following start does not run this
    // again.
    services_.defaults.remove(restartMarkerKey);
    services_.application.setActivationPolicy(ActivationPolicy::accessory);
    print("✅ [POST-RESTART] Successfully switched to LSUIElement mode after TCC registration");
    print(
        "🎯 [SUCCESS] Microphone permission workaround complete - app is now running as "
        "background app");
}

void PermissionsManager::reprobe(CaptureAuthorizationStatus (DeviceAccess::*probe)(),
                                 StatusHandler onMain, StatusHandler onWorker) {
    // The main-thread handler is wrapped by lifetime_.guard before it leaves. The worker task
    // captures devices and loop by reference, so both must outlive it.
    auto back = lifetime_.guard(std::move(onMain));
    services_.pool.post([&devices = services_.devices, &loop = services_.loop, probe,
                         back = std::move(back), onWorker = std::move(onWorker)]() mutable {
        // probe is a member-function pointer, such as &DeviceAccess::cameraStatus, and it is
        // called on the worker thread.
        const CaptureAuthorizationStatus status = (devices.*probe)();
        if (onWorker) onWorker(status);
        // Only the status crosses back to the main loop, where back runs.
        loop.post([back = std::move(back), status]() mutable { back(status); });
    });
}

void PermissionsManager::report(const std::string& message, const std::string& suggestion,
                                int64_t code) {
    services_.errors.handleError(permissionError(message, suggestion, code));
}

// This is static: the coordinator builds its errors with it too, passing its own code and
// severity.
VelkoError PermissionsManager::permissionError(std::string message,
                                               std::optional<std::string> suggestion, int64_t code,
                                               ErrorSeverity severity) {
    VelkoError error;
    error.domain = ErrorDomain::permissions;
    error.code = code;
    error.severity = severity;
    error.message = std::move(message);
    error.recoverySuggestion = std::move(suggestion);
    return error;
}

void PermissionsManager::later(Duration delay, MainLoop::Task task) {
    // Spent handles are dropped before adding, so timers_ holds only the pending timers plus the
    // new one.
    std::erase_if(timers_, [](const TimerHandle& timer) { return !timer.isActive(); });
    timers_.push_back(services_.loop.scheduleOnce(delay, std::move(task)));
}

}  // namespace velko
