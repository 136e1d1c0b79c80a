/*
 * Runs the permission walk as a chain of main-loop hops. processNextPermission skips granted
 * entries synchronously and queues the pre-prompt card for the first missing one. Proceed asks the
 * PermissionsManager, and its answer comes back through enqueue to either advance after a short
 * delay or turn the card into its refusal form. On the refusal card, the settings and Check Again
 * buttons re-check the same permission, and so does the application becoming active after the
 * settings were opened. The card's state lives in the Published fields, and postDisplayPrompt
 * announces the changes the view should redraw. currentPermissionIndex_ only moves forward.
 */
#include "permissions/PermissionSetupCoordinator.h"

#include "platform/ApplicationNotifications.h"
#include "platform/Log.h"

namespace velko {
namespace {

// Holds the wording of one permission's card. featureWord fills the gap in the refusal tail's
// "enable this ... feature".
struct PromptText {
    const char* title;
    const char* body;
    const char* featureWord;  // of the refusal's last sentence
};

// The cards are function-local statics, built once and returned by reference, so their const char*
// fields stay valid for the program's run.
const PromptText& promptText(PermissionType type) {
    static const PromptText screenRecording{
        "Screen Recording Access Required",
        "To provide real-time feedback and analyze on-screen content for AI-powered insights "
        "during your sales calls, Velko needs to view your screen. Your privacy is important; "
        "data is processed securely.",
        "critical"};
    static const PromptText microphone{
        "Microphone Access Required",
        "Velko uses the microphone to listen to conversations for analysis, offer timely speaking "
        "tips, and enable voice commands. Audio is processed locally and securely.",
        "critical"};
    static const PromptText camera{
        "Camera Access Required",
        "Velko requires camera access for the eye-tracking feature, which positions guidance "
        "where you are looking. This helps keep tips non-intrusive.",
        "required for eye tracking"};
    static const PromptText accessibility{
        "Accessibility Access Required",
        "Velko needs Accessibility access to display helpful tips over other applications and "
        "understand on-screen context for relevant advice during your calls.",
        "critical"};
    static const PromptText speech{
        "Speech Recognition Access Required",
        "Velko uses speech recognition to transcribe conversations for analysis and provide "
        "real-time feedback. Your privacy is important; transcriptions are processed securely.",
        "required for speech-to-text"};
    static const PromptText dictation{
        "Dictation Service Required",
        "Velko requires macOS Dictation to be enabled for meeting audio transcription. This "
        "captures both your voice and other participants. Enable in System Settings > Keyboard > "
        "Dictation.",
        "required for meeting audio transcription"};
    switch (type) {
        case PermissionType::screenRecording: return screenRecording;
        case PermissionType::microphone: return microphone;
        case PermissionType::camera: return camera;
        case PermissionType::accessibility: return accessibility;
        case PermissionType::speech: return speech;
        case PermissionType::dictation: return dictation;
    }
    // This line is reached only for a value outside the six enumerators, which then gets the
    // screen-recording card.
    return screenRecording;
}

void say(const std::string& text) {
    Log::print("PermissionSetupCoordinator: " + text);
}

std::string name(PermissionType type) {
    return std::string(caseName(type));
}

}  // namespace

PermissionSetupCoordinator::PermissionSetupCoordinator(
    PermissionFlowServices services, std::vector<PermissionType> permissionsToRequest)
    : services_(services),
      permissionsToRequest_(std::move(permissionsToRequest)),
      isShowingPermissionPrompt_(false, services.loop),
      currentPermissionTypeForPrompt_(std::nullopt, services.loop),
      promptMessage_("", services.loop),
      showSettingsButton_(false, services.loop),
      showProceedButton_(true, services.loop),
      showRetryButton_(false, services.loop) {
    // Each application-became-active notification is routed to handleAppDidBecomeActive. The token
    // is held in becameActive_.
    becameActive_ =
        services_.notifications.observe(applicationDidBecomeActiveNotification, services_.loop,
                                        [this] { handleAppDidBecomeActive(); });
}

std::string PermissionSetupCoordinator::composePromptMessage(PermissionType type, bool retry) {
    const PromptText& text = promptText(type);
    // For the camera with retry, the tail ends "...to enable this required for eye tracking
    // feature...". Without retry, every type gets the same Proceed sentence.
    const std::string tail =
        retry ? std::string(
                    "\n\nThis permission is currently denied or restricted. Please grant "
                    "access in System Settings to enable this ") +
                    text.featureWord + " feature for Velko."
              : "\n\nClick 'Proceed' to allow access via the system dialog.";
    // The result is the title, a blank line, the body, and then the tail, which itself opens with
    // a blank line.
    return std::string(text.title) + "\n\n" + text.body + tail;
}

void PermissionSetupCoordinator::startSequentialPermissionFlow(Completion completion) {
    say("Starting sequential permission flow.");
    currentPermissionIndex_ = 0;
    setupCompletionHandler_ = std::move(completion);
    auto& overlay = services_.overlay;
    // There is one attempt to create the overlay. If there is still no window afterwards, the flow
    // ends at once with no card.
    if (!overlay.hasOverlayWindow()) overlay.showOverlay();
    if (!overlay.hasOverlayWindow()) {
        report("Failed to create overlay window for permission prompts",
               "Please restart the application and try again.", ErrorSeverity::critical);
        // The completion sees false before any permission is checked, and the index stays at 0.
        if (setupCompletionHandler_) setupCompletionHandler_(false);
        return;
    }
    overlay.ensureWindowsOnTop();
    // This may finish synchronously: if every permission is already granted, finishPermissionFlow
    // and the completion both run before this call returns.
    processNextPermission();
}

void PermissionSetupCoordinator::processNextPermission() {
    if (currentPermissionIndex_ >= permissionsToRequest_.size()) {
        say("All permissions in sequence processed.");
        finishPermissionFlow();
        return;
    }
    const PermissionType type = permissionsToRequest_[currentPermissionIndex_];
    // The type is published even for a granted entry, and the next entry overwrites it.
    currentPermissionTypeForPrompt_.set(type);
    if (services_.permissions.checkPermission(type)) {
        say(name(type) + " is already granted.");
        ++currentPermissionIndex_;
        // Granted entries recurse at once, one stack level per entry, without touching the card.
        processNextPermission();
        return;
    }
    say(name(type) + " not granted. Showing pre-prompt.");
    // The card is shown on a later loop turn, not inside this call.
    enqueue([this, type] { showPrePrompt(type); });
}

void PermissionSetupCoordinator::showPrePrompt(PermissionType type) {
    promptMessage_.set(composePromptMessage(type, false));
    showSettingsButton_.set(false);
    showProceedButton_.set(true);
    showRetryButton_.set(false);
    setShowingPermissionPrompt(true);
    postDisplayPrompt();
}

void PermissionSetupCoordinator::proceedWithSystemRequest() {
    const auto type = currentPermissionTypeForPrompt_.get();
    if (!type) {
        report("Permission flow interrupted: No permission type selected", std::nullopt);
        return;
    }
    // A repeated Proceed is dropped silently, with no report and no card update.
    if (requestPending_) return;
    requestPending_ = true;
    say("User proceeded with " + name(*type) + ". Requesting system permission.");
    services_.permissions.requestPermission(
        *type, lifetime_.guard([this, type = *type](bool granted) {
            enqueue([this, granted, type] { handleSystemRequestResult(granted, type); });
        }));
}

void PermissionSetupCoordinator::handleSystemRequestResult(bool granted, PermissionType type) {
    // The flag is cleared first so that a later Proceed can ask again.
    requestPending_ = false;
    if (granted) {
        say(name(type) + " granted by user.");
        // The index moves now. The card hides and the next entry is processed only 0.3 s later,
        // with the timer's handle kept in grantedDelay_.
        ++currentPermissionIndex_;
        grantedDelay_ = services_.loop.scheduleOnce(seconds(0.3), [this] {
            setShowingPermissionPrompt(false);
            processNextPermission();
        });
        return;
    }
    say(name(type) + " denied or not determined by user after system prompt.");
    promptMessage_.set(composePromptMessage(type, true));
    showSettingsButton_.set(true);
    showProceedButton_.set(false);
    showRetryButton_.set(true);
    setShowingPermissionPrompt(true);
    // When the user is on the way to the settings, the refusal raises no error, but the card is
    // still updated.
    if (!appIsActivatingFromSettings_) {
        report(name(type) + " permission was denied",
               "This permission is required for full functionality. Please grant it in System "
               "Settings.");
    }
    postDisplayPrompt();
}

// Most permissions have no settings pane on Linux: the card then says what to do instead, and
// nobody is expected back from the settings.
void PermissionSetupCoordinator::openSettingsForCurrentPermission() {
    const auto type = currentPermissionTypeForPrompt_.get();
    if (!type) return;
    // The flag is set before opening so that the activation on the user's return runs the re-check
    // in handleAppDidBecomeActive.
    appIsActivatingFromSettings_ = true;
    say("User will open settings for " + name(*type) + ".");
    if (services_.permissions.openSystemSettings(*type)) return;
    // When no pane opens, the flag is dropped and the refusal card shows the manual steps instead;
    // the button flags are left as they are.
    appIsActivatingFromSettings_ = false;
    showRetryMessage(*type, "\n\n" + PermissionsManager::manualSteps(*type));
}

void PermissionSetupCoordinator::handleAppDidBecomeActive() {
    const auto type = currentPermissionTypeForPrompt_.get();
    // An activation that fails any condition still clears the flag, so only the first activation
    // after opening the settings re-checks. showSettingsButton_ is set only by the refusal card.
    if (!appIsActivatingFromSettings_ || !isShowingPermissionPrompt_.get() || !type ||
        !showSettingsButton_.get()) {
        appIsActivatingFromSettings_ = false;
        return;
    }
    say("App became active, re-checking permission for " + name(*type));
    appIsActivatingFromSettings_ = false;
    if (services_.permissions.checkPermission(*type)) {
        say(name(*type) + " is now granted after returning from settings.");
        // advanceToNextPermission queues once more, so the index moves two loop turns later.
        enqueue([this] { advanceToNextPermission(); });
        return;
    }
    say(name(*type) + " is still not granted after returning from settings.");
    enqueue([this, type = *type] { showStillDeniedPrompt(type); });
}

void PermissionSetupCoordinator::showStillDeniedPrompt(PermissionType type) {
    showRetryMessage(type,
                     "\nPlease ensure the permission is enabled in System Settings and try "
                     "again.");
}

void PermissionSetupCoordinator::checkAgain() {
    const auto type = currentPermissionTypeForPrompt_.get();
    if (!type) return;
    say("User clicked 'Check Again' for " + name(*type) + ". Re-checking status.");
    // The check runs synchronously on the button press; a grant still advances through one queued
    // hop.
    if (services_.permissions.checkPermission(*type)) {
        say(name(*type) + " is now granted after 'Check Again'.");
        advanceToNextPermission();
        return;
    }
    say(name(*type) + " is still not granted after 'Check Again'.");
    showRetryMessage(*type,
                     "\nIt appears the permission is still not active. Please double-check "
                     "System Settings.");
}

void PermissionSetupCoordinator::showRetryMessage(PermissionType type,
                                                  const std::string& addition) {
    // Apart from the retry button, the button flags keep their current values.
    promptMessage_.set(composePromptMessage(type, true) + addition);
    showRetryButton_.set(true);
    postDisplayPrompt();
}

void PermissionSetupCoordinator::advanceToNextPermission() {
    // The card hides and the current type is cleared before the index moves; the next entry is
    // then processed in the same task.
    enqueue([this] {
        setShowingPermissionPrompt(false);
        currentPermissionTypeForPrompt_.set(std::nullopt);
        ++currentPermissionIndex_;
        processNextPermission();
    });
}

void PermissionSetupCoordinator::finishPermissionFlow() {
    say("Permission flow finished.");
    // The card is dismissed on a later turn, after the completion below has already run.
    enqueue([this] { dismissPermissionPrompt(); });
    std::string missing;
    for (const PermissionType type : permissionsToRequest_) {
        // Every entry is checked afresh, so a permission granted after it was skipped or refused
        // counts as granted. If two are missing, their case names are joined by ", " in walk
        // order.
        if (services_.permissions.checkPermission(type)) continue;
        missing += (missing.empty() ? "" : ", ") + name(type);
    }
    const bool allGranted = missing.empty();
    say(std::string("All in sequence granted: ") + (allGranted ? "true" : "false"));
    if (!allGranted) {
        // This is reported at the default warning severity, unlike the critical overlay failure.
        report("Some essential permissions were not granted: " + missing,
               "Velko will function with limited capabilities. You can grant these permissions "
               "later in System Settings.");
    }
    if (setupCompletionHandler_) setupCompletionHandler_(allGranted);
    // The notification is posted after the completion has run.
    services_.notifications.post(flowCompletedNotification, allGranted);
}

void PermissionSetupCoordinator::dismissPermissionPrompt() {
    setShowingPermissionPrompt(false);
    currentPermissionTypeForPrompt_.set(std::nullopt);
    // It is posted after clearing, so the view sees no card and no current type.
    postDisplayPrompt();
}

void PermissionSetupCoordinator::setShowingPermissionPrompt(bool showing) {
    isShowingPermissionPrompt_.set(showing);
    updateOverlayForPrompt();
}

void PermissionSetupCoordinator::updateOverlayForPrompt() {
    const bool showing = isShowingPermissionPrompt_.get();
    // The overlay takes clicks and keys only while the card is up; otherwise it is click-through.
    services_.overlay.setOverlayInteractive(showing);
    if (showing) services_.overlay.ensureWindowsOnTop();
}

void PermissionSetupCoordinator::postDisplayPrompt() {
    services_.notifications.post(displayPromptNotification, this);
}

void PermissionSetupCoordinator::report(const std::string& message,
                                        std::optional<std::string> suggestion,
                                        ErrorSeverity severity) {
    // Every error raised by the walk carries code 3001.
    services_.errors.handleError(
        PermissionsManager::permissionError(message, std::move(suggestion), 3001, severity));
}

void PermissionSetupCoordinator::enqueue(MainLoop::Task task) {
    // Each task is wrapped by lifetime_.guard and posted, so it runs from the main loop rather
    // than inside the caller.
    services_.loop.post(lifetime_.guard(std::move(task)));
}

}  // namespace velko
