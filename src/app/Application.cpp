#include "app/Application.h"

#include <cstdlib>

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "accounts/AuthTokenStore.h"
#include "accounts/AuthenticationManager.h"
#include "accounts/AuthenticationStateManager.h"
#include "accounts/KeychainManager.h"
#include "accounts/SignInGate.h"
#include "accounts/WebAPIClient.h"
#include "app/CommandLine.h"
#include "app/ConversationServices.h"
#include "app/DesktopAutomationAgent.h"
#include "app/DeveloperActions.h"
#include "app/RegisteredDefaults.h"
#include "app/UpdateController.h"
#include "app/VectorStoreStartup.h"
#include "automation/ClaudeAutomationManager.h"
#include "core/ErrorManager.h"
#include "core/InputValidator.h"
#include "gaze/EyeTracker.h"
#include "gaze/GazePointSink.h"
#include "hotkeys/DeveloperShortcuts.h"
#include "hotkeys/HotKeyNotifications.h"
#include "hotkeys/HotKeySuspension.h"
#include "hotkeys/KeyboardShortcutsManager.h"
#include "hotkeys/ShortcutActions.h"
#include "link/DataPipelineManager.h"
#include "link/PipelinePerformanceMonitor.h"
#include "link/ProcessMemory.h"
#include "link/ServerResponseHandler.h"
#include "link/StreamingCredentials.h"
#include "link/StubWebSocketServer.h"
#include "link/WebSocket.h"
#include "link/WebSocketManager.h"
#include "llm/APICallSessionTracker.h"
#include "llm/ContextSegmentSource.h"
#include "llm/OpenAIManager.h"
#include "llm/PipelineTiming.h"
#include "llm/QuestionServices.h"
#include "llm/RequestDeduplicationCache.h"
#include "llm/UserCostTracker.h"
#include "llm/WebAPIUsageReporter.h"
#include "memory/ConversationContextStore.h"
#include "memory/analysis/ContextCacheManager.h"
#include "model/CurrentUserProvider.h"
#include "model/Endpoints.h"
#include "overlay/OverlayWindowManager.h"
#include "overlay/ToolbarListeningFlow.h"
#include "permissions/OverlayWindowControl.h"
#include "permissions/PermissionSetupCoordinator.h"
#include "permissions/PermissionsManager.h"
#include "platform/Future.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioDeviceDirectory.h"
#include "platform/audio/AudioSource.h"
#include "platform/hotkeys/HotKeyDevice.h"
#include "platform/language/WordTagger.h"
#include "platform/permissions/DeviceAccess.h"
#include "platform/permissions/SystemSettings.h"
#include "platform/screen/ScreenGrabber.h"
#include "platform/screen/TextRecognizer.h"
#include "platform/speech/SpeechRecognizer.h"
#include "platform/text/Text.h"
#include "screen/MockScreenAnalyzer.h"
#include "screen/ScreenCaptureManager.h"
#include "speech/AudioMonitor.h"
#include "speech/ParticipantManager.h"
#include "speech/SpeechToTextManager.h"
#include "vectorstore/ChromaConnection.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko {

namespace {

// $XDG_DATA_HOME/velko, or ~/.local/share/velko; a relative XDG_DATA_HOME counts as unset.
std::filesystem::path userDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path base = data && std::filesystem::path(data).is_absolute()
                                           ? std::filesystem::path(data)
                                           : homeFolder() / ".local" / "share";
    return base / "velko";
}

}  // namespace

Application::Addresses Application::Addresses::fromEnvironment() {
    return {Endpoints::webOrigin(),
            OpenAIManager::baseURLFromEnvironment(),
            AuthenticationStateManager::developerTokenFromEnvironment(),
            CollectionLocation{},
            homeFolder(),
            userDataFolder(),
            Endpoints::streamingURL(),
            automation::ClaudeAutomationManager::baseURLFromEnvironment()};
}

// Every service of the process, in the order they are built (and, in reverse, torn down).
struct Application::Parts {
    explicit Parts(Application& app);
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    ErrorManager errors;
    // Checks what the memory is given to store; one for the process.
    InputValidator inputValidator;
    SettableCurrentUser currentUser;
    KeychainManager keys;
    AuthTokenStore tokens;
    WebAPIClient webAPI;
    AuthenticationStateManager authState;
    AuthenticationManager auth;
    RequestDeduplicationCache requestCache;
    WebAPIUsageReporter usageReporter;
    UserCostTracker costs;
    APICallSessionTracker apiCalls;
    // Feedback and the system's own tips; the overlay shows them once it exists.
    ServerResponseHandler responseHandler;
    // Times the model's questions and the analyses; built before what it times.
    PipelinePerformanceMonitor performanceMonitor;
    // The questions find their conversation context in the memory once it runs.
    ContextSegmentRelay conversationContext;
    OpenAIManager openAI;
    ParticipantManager participants;
    ContextCacheManager contextCache;
    // The floating panels; the error manager shows its tips through them.
    OverlayWindowManager overlay;
    PermissionsManager permissions;

    // The permission walk's card lives in the overlay.
    struct OverlayControl final : OverlayWindowControl {
        explicit OverlayControl(OverlayWindowManager& windows) : manager(windows) {}
        bool hasOverlayWindow() const override { return manager.overlayWindow() != nullptr; }
        void showOverlay() override { manager.showOverlay(); }
        void setOverlayInteractive(bool on) override { manager.setOverlayInteractive(on); }
        void ensureWindowsOnTop() override { manager.ensureWindowsOnTop(); }
        OverlayWindowManager& manager;
    } overlayControl_;
    // An explicit sign-out hides the floating panels.
    struct PanelsSeam final : velko::OverlayControl {
        explicit PanelsSeam(OverlayWindowManager& windows) : manager(windows) {}
        void hideAllWindows() override { manager.hideAllWindows(); }
        OverlayWindowManager& manager;
    } panelsSeam_;

    PermissionSetupCoordinator permissionWalk;
    // The link to the maker's streaming server: nothing is dialled until the stub's first
    // response or the data pipeline's first audio block brings it to life.
    StreamingCredentials streamingCredentials;
    WebSocketManager serverLink;
    StubWebSocketServer stubServer;

    // What the hot keys do to the panels and ask of the application.
    struct ShortcutSeams final : hotkeys::OverlayVisibility, hotkeys::ShortcutHost {
        explicit ShortcutSeams(Application& application) : app(application) {}
        void hideAllWindows() override { app.overlay.hideAllWindows(); }
        void showOverlay() override { app.overlay.showOverlay(); }
        void openSettingsWindow() override { app.openSettings(); }
        void validateAnthropicAPIKey() override { app.validateAnthropicAPIKey(); }
        Application& app;
    } shortcutSeams_;

    // The global hot keys: registered at every sign-in, built-in and developer ones; an
    // automation run suspends them through `hotKeySuspension`.
    hotkeys::KeyboardShortcutsManager hotKeys;
    hotkeys::HotKeySuspension hotKeySuspension;
    hotkeys::ShortcutActions shortcutActions;
};

Application::Parts::Parts(Application& app)
    : errors(app.platform.loop),
      keys(app.platform.keychain),
      tokens(app.platform.keychain, app.platform.pool),
      webAPI(app.platform.http, app.platform.pool, app.addresses.webOrigin),
      authState({app.platform.loop, app.platform.defaults, tokens, webAPI,
                 app.platform.notifications, currentUser, app.addresses.developerToken}),
      auth({authState, app.platform.defaults, app.platform.urlOpener, app.platform.notifications,
            app.platform.loop.clock(), app.addresses.webOrigin, SignOutSeams{}}),
      requestCache(app.platform.loop),
      usageReporter(webAPI),
      costs(app.platform.loop, usageReporter, app.platform.pool),
      apiCalls(app.platform.loop, app.platform.notifications, currentUser),
      responseHandler(app.platform.loop),
      performanceMonitor({app.platform.loop, app.platform.defaults, responseHandler, errors,
                          app.platform.notifications, processMemoryFootprint}),
      openAI(
          app.platform.loop, app.platform.http, keys, errors, app.addresses.openAIBaseURL,
          QuestionServices{currentUser, costs, apiCalls, conversationContext, performanceMonitor}),
      participants(app.platform.defaults, app.platform.loop.clock()),
      contextCache(app.platform.loop, app.platform.notifications),
      overlay({app.platform.loop, app.platform.notifications, app.platform.defaults, errors,
               app.platform.overlayPanels}),
      permissions({app.platform.devices, app.platform.recognizers, app.platform.systemSettings,
                   errors, app.platform.loop, app.platform.pool, app.platform.defaults,
                   app.platform.application}),
      overlayControl_(overlay),
      panelsSeam_(overlay),
      permissionWalk(
          {permissions, errors, overlayControl_, app.platform.notifications, app.platform.loop}),
      streamingCredentials(keys, app.platform.defaults, app.platform.pool, app.platform.loop),
      serverLink({app.platform.loop, app.platform.defaults, errors, performanceMonitor,
                  streamingCredentials, app.platform.webSockets, app.platform.network,
                  app.addresses.streamingURL, CommandLine::versionNumber(),
                  WebSocketManager::localHostName()}),
      stubServer(serverLink, app.platform.loop),
      shortcutSeams_(app),
      hotKeys({app.platform.loop, app.platform.hotKeyDevice, errors}),
      hotKeySuspension(app.platform.loop, hotKeys),
      shortcutActions(
          {app.platform.loop, app.platform.pool, app.platform.notifications, app.platform.defaults,
           shortcutSeams_, overlay,
           [&app](const CancellationToken& token) { return app.makeAutomationAgent(token); }}) {}

Application::Application(Platform parts, Addresses where)
    : platform(parts),
      addresses(std::move(where)),
      settingsAnnouncement_(platform.defaults.announceChanges(platform.notifications)),
      parts_(std::make_unique<Parts>(*this)),
      errors(parts_->errors),
      inputValidator(parts_->inputValidator),
      currentUser(parts_->currentUser),
      keys(parts_->keys),
      tokens(parts_->tokens),
      webAPI(parts_->webAPI),
      authState(parts_->authState),
      auth(parts_->auth),
      requestCache(parts_->requestCache),
      usageReporter(parts_->usageReporter),
      costs(parts_->costs),
      apiCalls(parts_->apiCalls),
      responseHandler(parts_->responseHandler),
      performanceMonitor(parts_->performanceMonitor),
      conversationContext(parts_->conversationContext),
      openAI(parts_->openAI),
      participants(parts_->participants),
      contextCache(parts_->contextCache),
      overlay(parts_->overlay),
      permissions(parts_->permissions),
      permissionWalk(parts_->permissionWalk),
      streamingCredentials(parts_->streamingCredentials),
      serverLink(parts_->serverLink),
      stubServer(parts_->stubServer),
      hotKeys(parts_->hotKeys),
      hotKeySuspension(parts_->hotKeySuspension),
      shortcutActions(parts_->shortcutActions),
      developer_(std::make_unique<DeveloperActions>(*this)) {
    errors.setTipDisplay(&overlay);
    responseHandler.setTipDisplay(&overlay);
    auth.signOutSeams().overlay = &parts_->panelsSeam_;
    hotKeys.setBuiltInAction(
        [this](hotkeys::GlobalShortcut shortcut) { shortcutActions.perform(shortcut); });
    shortcutActions.setHost(&parts_->shortcutSeams_);
    gpt4TestRequests_ =
        platform.notifications.observe(hotkeys::testGPT4Request, platform.loop, [this] {
            if (developer_) developer_->handleGPT4TestRequest();
        });
}

Application::~Application() {
    // The gate goes first: no sign-in may start the conversation services while they go.
    gate_.reset();
    // The developer runs work on the conversation services: they end before those do, and must
    // not sit in the vector store's waits meanwhile.
    if (conversation_) conversation_->vectorStore.stop();
    developer_.reset();
    conversation_.reset();
    updates_.reset();
    if (seeding_.isValid()) seeding_.get();
    keyReadJobs_.waitUntilDone();
}

// On the test's worker: the agent reads its key from the key store there.
std::unique_ptr<hotkeys::AutomationAgent> Application::makeAutomationAgent(
    const CancellationToken& token) {
    return std::make_unique<DesktopAutomationAgent>(
        hotKeySuspension, token, [this] { shortcutActions.stopAutomation(); },
        [&](automation::HotKeyPause& pause, SyntheticInput& input) {
            return automation::ClaudeAutomationManager::Dependencies{
                platform.http,
                platform.loop.clock(),
                pause,
                input,
                [this, token] { return captureScreenForAutomation(token); },
                [this] { return platform.devices.canSynthesizeInput(); },
                [this] { return mainScreenFrame(); },
                anthropicKeyForAutomation(),
                automation::ClaudeAutomationManager::messagesURL(addresses.anthropicBaseURL),
                token};
        });
}

// A key store that gave no answer fails the run in its own words before anything is captured:
// read as an empty key, the run would send the user to fix a key that is there.
std::string Application::anthropicKeyForAutomation() {
    try {
        return keys.storedAPIKey(APIKeyProvider::anthropic).value_or("");
    } catch (const KeychainError& error) {
        if (error.kind() != KeychainError::Kind::keyStoreUnavailable) return {};
        throw hotkeys::AutomationError(hotkeys::AutomationError::keyStoreUnavailable, error.what());
    }
}

std::optional<ScreenRect> Application::mainScreenFrame() {
    const auto monitors = platform.screenGrabber.monitors();
    const Monitor* main = mainMonitor(monitors);
    if (!main) return std::nullopt;
    return ScreenRect{double(main->frame.x), double(main->frame.y), double(main->frame.width),
                      double(main->frame.height)};
}

// The capture belongs to the main loop; the run's worker waits for it there.
ScreenData Application::captureScreenForAutomation(const CancellationToken& token) {
    Promise<ScreenData> captured;
    platform.loop.post(lifetime_.guard([this, captured]() mutable {
        if (!conversation_) {
            captured.setError(std::make_exception_ptr(
                std::runtime_error("The screen cannot be captured before the sign-in")));
            return;
        }
        conversation_->screenCapture.captureScreenWithOCR().then(
            platform.loop, [captured](const Future<ScreenData>& capture) mutable {
                auto result = [&] { return capture.result(); };
                fulfil(captured, result);
            });
    }));
    const auto future = captured.future();
    if (platform.loop.clock().waitUntil(
            Clock::never(), [&] { return future.isReady(); }, token) == WaitResult::cancelled) {
        throw CancelledError();
    }
    return future.result();
}

void Application::launch(SignInWindowPresenter& signInWindows,
                         const std::vector<std::string>& links) {
    Log::line("🚀", "STARTUP", "Velko starting...");
    permissions.completePostRestartCheck();
    updates_.emplace(UpdateController::Dependencies{
        platform.loop, platform.pool, platform.http, platform.desktopNotifications,
        platform.urlOpener, addresses.webOrigin, CommandLine::versionNumber(), [this] {
            if (showNotificationPermissionAlert) showNotificationPermissionAlert();
        }});
    if (setupStatusBarItem) setupStatusBarItem();
    // A refused key is told once, at launch: without it the language model has no key at all.
    // Keys that older versions left in plain text in the settings go to the key store too.
    seeding_ = platform.pool.run([this, told = lifetime_.guard([this](const std::string& why) {
        showTip(RegisteredDefaults::refusedKeyText(why), TipModel::TipType::warning);
    })] {
        if (auto refusal = RegisteredDefaults::seedOpenAIKeyInKeychain(keys)) {
            platform.loop.post([told, why = std::move(*refusal)]() mutable { told(why); });
        }
        keys.moveAllOutOfSettings(platform.defaults);
    });
    RegisteredDefaults::registerDefaultSettings(platform.defaults);
    gate_.emplace(authState, platform.notifications, platform.loop, signInWindows,
                  [this] { continueLaunchAfterSignIn(); });
    gate_->start();
    auth.openURLs(links);
}

// --- Past the sign-in gate ----------------------------------------------------------------------

void Application::continueLaunchAfterSignIn() {
    if (terminating_) return;
    registerTestingShortcuts();
    // The conversation services need a signed-in user; they are made at the first sign-in and
    // kept for the run.
    const bool firstSignIn = !conversation_;
    if (firstSignIn) {
        conversation_ = std::make_unique<ConversationServices>(*this);
        if (onConversationServicesStarted) onConversationServicesStarted(*conversation_);
        conversation_->startup.runStartupChromaDBCleanup();
    }
    Log::print("🚀 [APP DELEGATE] Attempting to auto-start ChromaDB...");
    conversation_->startup.autoStartChromaDB();

    withAnthropicKey([](const std::string& key) {
        const bool configured = !key.empty() && key != KeychainManager::anthropicPlaceholder;
        Log::print(std::string("🔑 Anthropic API Key configured: ") +
                   (configured ? "true" : "false"));
    });

    if (essentialPermissionsGranted()) {
        Log::print("AppDelegate: Essential permissions already granted.");
        proceedWithFullInitialization();
        startPassiveMode();
        return;
    }
    Log::print("AppDelegate: Essential permissions missing. Starting setup flow.");
    if (!overlay.overlayWindow()) overlay.showOverlay();
    overlay.ensureWindowsOnTop();
    permissionWalk.startSequentialPermissionFlow(
        lifetime_.guard([this](bool granted) { handlePermissionFlowCompletion(granted); }));
    startPassiveMode();
}

void Application::registerTestingShortcuts() {
    hotkeys::registerTestingShortcuts(hotKeys, developer_.get(), platform.notifications);
}

// Screen recording is only asked about once accessibility is there.
bool Application::essentialPermissionsGranted() {
    return permissions.checkPermission(PermissionType::accessibility) &&
           permissions.checkPermission(PermissionType::screenRecording);
}

void Application::handlePermissionFlowCompletion(bool granted) {
    platform.defaults.set(settings::permissionSetupAttemptedAtLeastOnce, true);
    if (granted) {
        Log::print("AppDelegate: Permission flow completed successfully.");
        proceedWithFullInitialization();
        return;
    }
    Log::print(
        "AppDelegate: Permission flow completed, but some essential permissions are still "
        "missing.");
    showTip(
        "Velko requires essential permissions to function fully. Please grant them in System "
        "Settings.",
        TipModel::TipType::warning);
    initializeServices();
}

void Application::proceedWithFullInitialization() {
    Log::print("AppDelegate: Proceeding with full app initialization.");
    // The toolbar too, whatever the overlay window was left as: after a sign-out the overlay
    // alone may stand on screen while the toolbar stays put away.
    if (!overlay.isShowingPanels()) overlay.showOverlay();
    if (platform.defaults.boolValue(settings::showWelcomeMessage.key)) overlay.showWelcomeMessage();
    onTop_ = platform.loop.scheduleOnce(std::chrono::milliseconds(100),
                                        [this] { overlay.ensureWindowsOnTop(); });
    initializeServices();
}

void Application::initializeServices() {
    Log::print("🎯 [APP DELEGATE] Initializing app services with context-first intelligence");
    initializeServicesWithErrorHandling();
    setupContextFirstIntelligence();
}

void Application::initializeServicesWithErrorHandling() {
    Log::print("AppDelegate: Initializing app services with error handling.");
    bool screenFailed = false;
    if (!permissions.checkPermission(PermissionType::screenRecording)) {
        Log::print(
            "AppDelegate: Screen recording permission not granted. Screen Analyzer not "
            "initialized.");
    } else {
        try {
            initializeScreenAnalyzer();
            Log::print(
                "AppDelegate: Screen capture INITIALIZED for on-demand use (no continuous "
                "capture)");
        } catch (const std::exception& e) {
            errors.handleError(VelkoError{
                ErrorDomain::screenCapture, 1002, ErrorSeverity::error,
                "Failed to initialize screen capture",
                "Velko will continue with limited functionality. Try restarting the app if "
                "features are missing.",
                UnderlyingError{e.what(), e.what()}, std::nullopt});
            screenFailed = true;
        }
    }
    Log::print("AppDelegate: Audio monitoring will be initialized when user clicks Listen button");
    if (screenFailed) {
        errors.handleError(VelkoError{
            ErrorDomain::general, 1000, ErrorSeverity::warning,
            "1 of 2 core services failed to initialize due to missing permissions or errors.",
            "Velko will function with limited capabilities. Please check permissions and restart "
            "the application if needed.",
            std::nullopt, std::nullopt});
    }
}

// The screen capture's delegate, made once; no capture starts here.
void Application::initializeScreenAnalyzer() {
    if (!platform.defaults.boolValue(settings::screenCaptureEnabled.key)) {
        Log::print("AppDelegate: Screen capture disabled by user setting.");
        return;
    }
    if (screenAnalyzer_) return;
    Log::print("AppDelegate: Initializing Screen Analyzer for on-demand use.");
    screenAnalyzer_ = std::make_shared<MockScreenAnalyzer>();
    conversation_->screenCapture.setDelegate(screenAnalyzer_);
    Log::print("AppDelegate: Screen capture ready for on-demand use (no background capture)");
}

void Application::startPassiveMode() {
    Log::print("Velko coordinator starting in passive mode...");
    setupContextFirstIntelligence();
    Log::print("Velko initialization complete - Smart Panel will only show on user action");
}

void Application::setupContextFirstIntelligence() {
    Log::print("🎯 [APP DELEGATE] Setting up context-first conversation intelligence with ChromaDB");
    conversation_->startup.checkChromaDBConnection();
    enableContextFirstCoaching();
    Log::print("✅ [APP DELEGATE] Context-first coaching setup complete (passive mode)");
}

void Application::enableContextFirstCoaching() {
    Log::print("🎯 [APP DELEGATE] Setting up context-first intelligence (passive mode)");
    // Until Listen the batches go to the speech manager's own processing (the listening flow's
    // routing, installed by ConversationServices).
    conversation_->speech.enableContextFirstCoaching();
    Log::print("✅ [CONSOLIDATION] Coaching mode enabled for speech consolidation");
    conversation_->startup.checkChromaDBConnection();
    Log::print(
        "✅ [APP DELEGATE] App initialized with consolidation enabled - awaiting user "
        "interaction");
}

// --- The status menu ----------------------------------------------------------------------------

void Application::checkForUpdates() {
    if (updates_) updates_->checkForUpdates();
}

// The window prints "AppDelegate: Opening settings window" itself. The welcome card gives way to
// it, as to a shown panel: the card is translucent and kept above every window, so its text would
// read through the window's rows on any screen where the two meet.
void Application::openSettings() {
    overlay.dismissWelcomeWindow();
    if (openSettingsWindow) openSettingsWindow();
}

void Application::performPermissionCheck() {
    Log::print("AppDelegate: User requested checkAllPermissions.");
    const bool essentials = essentialPermissionsGranted();
    const bool eyeTracking = platform.defaults.get(settings::useEyeTracking);
    const bool camera = eyeTracking && permissions.checkPermission(PermissionType::camera);
    std::string report =
        std::string("Essential Permissions: ") + (essentials ? "Granted" : "Missing") + ".";
    report += eyeTracking ? std::string("\nEye Tracking: ") +
                                (camera ? "Camera Granted" : "Camera Missing") + "."
                          : std::string("\nEye Tracking: Disabled in settings.");
    showTip(report, essentials ? TipModel::TipType::suggestion : TipModel::TipType::warning);
    if (essentials) {
        if (eyeTracking && !camera) {
            showTip(
                "Eye tracking is enabled, but camera permission is missing. Please grant it in "
                "System Settings.",
                TipModel::TipType::warning);
        }
        return;
    }
    // Before the sign-in the overlay cannot show the walk's card; the launch runs the walk once
    // someone has signed in.
    if (!conversation_) return;
    Log::print("AppDelegate: Essential permissions missing, restarting setup flow.");
    overlay.showOverlay();
    overlay.ensureWindowsOnTop();
    permissionWalk.startSequentialPermissionFlow(
        lifetime_.guard([this](bool granted) { handlePermissionCheckCompletion(granted); }));
}

void Application::handlePermissionCheckCompletion(bool granted) {
    platform.defaults.set(settings::permissionSetupAttemptedAtLeastOnce, true);
    if (!granted) {
        showTip("Some essential permissions are still missing. Please check System Settings.",
                TipModel::TipType::warning);
        return;
    }
    showTip("All essential permissions successfully granted!", TipModel::TipType::suggestion);
    // Nobody signed in yet: the launch passes through full initialisation at the sign-in.
    if (conversation_) proceedWithFullInitialization();
}

// The key store may take seconds to answer: the key is read on a worker, in the order asked, and
// what it says is handled on the main loop.
void Application::withAnthropicKey(std::function<void(const std::string&)> then) {
    auto failed = lifetime_.guard([this](const std::string& failure) {
        showTip("❌ " + failure, TipModel::TipType::warning);
    });
    keyReads_.async(keyReadJobs_.track(
        [this, then = lifetime_.guard(std::move(then)), failed = std::move(failed)] {
            std::string key;
            try {
                key = keys.storedAPIKey(APIKeyProvider::anthropic).value_or("");
            } catch (const KeychainError& error) {
                // The key store's own words, not the advice to add a key that may be there.
                if (error.kind() == KeychainError::Kind::keyStoreUnavailable) {
                    platform.loop.post([failed, failure = std::string(error.what())]() mutable {
                        failed(failure);
                    });
                    return;
                }
            }
            platform.loop.post([then, key = std::move(key)]() mutable { then(key); });
        }));
}

// The agent reads its key from the key store, so that is what is checked (the settings store
// holds no key).
void Application::validateAnthropicAPIKey() {
    Log::print("🔑 [API KEY] Validating Anthropic API Key...");
    withAnthropicKey([this](const std::string& key) {
        if (key.empty()) {
            Log::print("❌ [API KEY] No API key found");
            showTip("❌ No Anthropic API key found", TipModel::TipType::warning, "Validation");
        } else if (key.starts_with(KeychainManager::anthropicKeyPrefix)) {
            Log::print("✅ [API KEY] Format looks correct - Length: " +
                       std::to_string(Text::characterCount(key)));
            showTip("✅ API Key validated successfully", TipModel::TipType::suggestion,
                    "Validation");
        } else {
            Log::print(std::string("❌ [API KEY] Invalid format - should start with '") +
                       std::string(KeychainManager::anthropicKeyPrefix) + "'");
            showTip("❌ Invalid API key format", TipModel::TipType::warning, "Validation");
        }
    });
}

void Application::verifyAnthropicAPIKey() {
    Log::print("Verifying Anthropic API Key...");
    withAnthropicKey([this](const std::string& key) {
        if (key.empty() || key == KeychainManager::anthropicPlaceholder) {
            Log::print("Anthropic API Key: Not configured");
            showTip("❌ Anthropic API Key not set. Please add it in Settings or set directly.",
                    TipModel::TipType::warning);
            return;
        }
        // The provider's prefix at most: no character of the secret itself reaches the log.
        const auto shown = key.starts_with(KeychainManager::anthropicKeyPrefix)
                               ? std::string(KeychainManager::anthropicKeyPrefix)
                               : std::string();
        Log::print("Anthropic API Key: " + shown + "...");
        showTip("✅ Anthropic API Key found and set", TipModel::TipType::suggestion);
    });
}

void Application::showTip(const std::string& text, TipModel::TipType type,
                          std::optional<std::string> source) {
    // The overlay's panels are made for a signed-in user; before that, the desktop shows it.
    if (!conversation_) {
        platform.desktopNotifications.show({"velko.tip", "Velko", "", text, {}}, [](auto) {});
        return;
    }
    auto tip = TipModel::make(text, type, platform.loop.clock());
    tip.source = std::move(source);
    overlay.displayTip(tip);
}

// --- Shut-down ----------------------------------------------------------------------------------

void Application::terminate(std::function<void()> finished) {
    if (terminating_) return;
    terminating_ = true;
    Log::print("Velko terminating...");
    // Before anything else: a run driving the desktop stops now, and its end gives back no hot
    // key.
    hotKeySuspension.shutDown();
    shortcutActions.stopAutomation();
    // No sign-in may start anything while the services wind down, and the last words join the
    // session that ends rather than opening another.
    gate_.reset();
    if (conversation_) conversation_->memory.beginShutdown();
    Log::print("AppDelegate: Stopping all services.");
    stopAllServices();
    if (!conversation_) {
        Log::print("AppDelegate: Services stopped.");
        platform.loop.post(std::move(finished));
        return;
    }
    // The last words go from the speech manager's buffer to the memory, then the memory's
    // pending segments to the store. Both are waited for, bounded, off the main loop: the workers
    // hand results back through it, so it must keep turning meanwhile.
    const auto deadline = platform.loop.clock().now() + flushLimit;
    platform.pool.post([this, deadline, finished = std::move(finished)]() mutable {
        conversation_->speech.waitForPendingWork(deadline);
        platform.loop.post([this, deadline, finished = std::move(finished)]() mutable {
            conversation_->memory.endConversationSession();
            platform.pool.post([this, deadline, finished = std::move(finished)]() mutable {
                if (!conversation_->memory.waitForPendingWork(deadline)) {
                    Log::print(
                        "⚠️ [SHUTDOWN] Segments still being stored after 2 s - quitting");
                }
                Log::print("AppDelegate: Services stopped.");
                platform.loop.post(std::move(finished));
            });
        });
    });
}

void Application::endOutgoingRequests() {
    platform.http.endAllRequests();
}

void Application::stopAllServices() {
    Log::print("AppDelegate: Stopping services with error handling.");
    hotKeys.unregisterShortcuts();
    if (!conversation_) {
        stopEyeTracker();
        Log::print("AppDelegate: Audio monitor was not running, nothing to stop.");
        return;
    }
    auto& services = *conversation_;
    const bool monitoring = services.audioMonitor.isManuallyStarted();
    // Stopping the speech manager hands its buffer on; the memory's end flushes its batch.
    services.listening.finishListening();
    Log::print("🎯 [SPEECH CHROMADB] Ended conversation session");
    Log::print("AppDelegate: Ended conversation session with cleanup");
    stopEyeTracker();
    Log::print(monitoring ? "AppDelegate: Stopped audio monitoring"
                          : "AppDelegate: Audio monitor was not running, nothing to stop.");
    services.screenCapture.stopCapture();
    screenAnalyzer_.reset();
    services.dataPipeline.stop();
}

}  // namespace velko
