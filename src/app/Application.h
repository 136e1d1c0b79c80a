#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/SignInGate.h"
#include "app/UpdateController.h"
#include "gaze/EyeTracker.h"
#include "model/Endpoints.h"
#include "model/ScreenData.h"
#include "model/TipModel.h"
#include "platform/BackgroundJobs.h"
#include "platform/Clock.h"
#include "platform/Future.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "vectorstore/ChromaConnection.h"

namespace velko {

class APICallSessionTracker;
class ApplicationControl;
class AudioDeviceDirectory;
class AudioSourceFactory;
class AuthTokenStore;
class AuthenticationManager;
class AuthenticationStateManager;
class CancellationToken;
class ContextCacheManager;
class ContextSegmentRelay;
class ConversationServices;
class DesktopNotifications;
class DeveloperActions;
class DeviceAccess;
class ErrorManager;
class GazePointSink;
class HotKeyDevice;
class HttpClient;
class InputValidator;
class Keychain;
class KeychainManager;
class MockScreenAnalyzer;
class NetworkReachability;
class OpenAIManager;
class OverlayPanelFactory;
class OverlayWindowManager;
class ParticipantManager;
class PermissionSetupCoordinator;
class PermissionsManager;
class PipelinePerformanceMonitor;
class ProcessRunner;
class RequestDeduplicationCache;
class ScreenGrabber;
class ServerResponseHandler;
class SettableCurrentUser;
class SpeechRecognizerProvider;
class StreamingCredentials;
class StubWebSocketServer;
class SystemSettings;
class TaskPool;
class TextRecognizer;
class UrlOpener;
class UserCostTracker;
class WebAPIClient;
class WebAPIUsageReporter;
class WebSocketFactory;
class WebSocketManager;
class WordTagger;

namespace hotkeys {
class AutomationAgent;
class HotKeySuspension;
class KeyboardShortcutsManager;
class ShortcutActions;
}  // namespace hotkeys

// Velko assembled: every service of the process, constructed here in the order the launch needs
// them, each given what it works with. `main` builds the platform parts and the views; tests build
// this same graph with the platform parts that run here. Main loop only.
//
// It holds the eye tracker and is its delegate: gaze points go to the data pipeline's gaze buffer
// and the overlay, failures switch eye tracking off. Nothing in the launch creates a tracker.
class Application final : public EyeTrackerHost, public EyeTrackerDelegate {
public:
    // What the machine provides.
    struct Platform {
        MainLoop& loop;
        TaskPool& pool;
        HttpClient& http;
        NotificationCenter& notifications;
        UserDefaults& defaults;
        // The user's secret store. Its calls may block for seconds: none runs on the main loop
        // (an OffMainLoopKeychain says so where one does).
        Keychain& keychain;
        UrlOpener& urlOpener;
        ProcessRunner& processes;
        DesktopNotifications& desktopNotifications;
        AudioSourceFactory& audioSources;
        AudioDeviceDirectory& audioDevices;
        SpeechRecognizerProvider& recognizers;
        WordTagger& wordTagger;              // names, nouns and verbs for topic extraction
        ScreenGrabber& screenGrabber;        // the monitors and their pixels
        TextRecognizer& textRecognizer;      // the text on a captured screen
        OverlayPanelFactory& overlayPanels;  // the floating windows
        DeviceAccess& devices;               // what the privacy permissions guard
        SystemSettings& systemSettings;      // where the user grants them by hand
        ApplicationControl& application;     // the process as the desktop sees it
        WebSocketFactory& webSockets;        // the streaming server's link
        NetworkReachability& network;        // whether the link can dial
        HotKeyDevice& hotKeyDevice;          // combinations that reach Velko from any window
    };

    // Where the services Velko talks to are.
    struct Addresses {
        std::string webOrigin;      // the maker's web site and API
        std::string openAIBaseURL;  // the language model's API
        std::string developerToken;
        CollectionLocation vectorStoreCollection;
        std::filesystem::path home;  // the user's home folder, where the store's start script is
        // Where Velko keeps files of the user's own ($XDG_DATA_HOME/velko); empty keeps none.
        std::filesystem::path dataFolder;
        // The maker's streaming server, when no "ServerURL" is set.
        std::string streamingURL = std::string(Endpoints::unsetStreamingURL);
        std::string anthropicBaseURL;  // the desktop-automation agent's Messages API

        // The built-in addresses, with the environment's overrides (OPENAI_BASE_URL,
        // ANTHROPIC_BASE_URL, VELKO_DEVELOPER_TOKEN, the web origin's own).
        static Addresses fromEnvironment();
    };

    Application(Platform platform, Addresses addresses);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The launch up to the sign-in gate: the default settings registered, the language model's
    // key taken from the environment (off the main loop: the key store may take its time), the
    // gate passed or the sign-in window shown, and the sign-in links of the command line opened.
    // The conversation services start behind the gate, at the first sign-in.
    void launch(SignInWindowPresenter& signInWindows, const std::vector<std::string>& links);

    // Set by the windows before the launch: explains how to allow notifications once they were
    // refused.
    std::function<void()> showNotificationPermissionAlert;
    // Set by the windows before the launch: the tray icon and its menu, made at its step of the
    // launch; and the settings window, opened or brought to the front.
    std::function<void()> setupStatusBarItem;
    std::function<void()> openSettingsWindow;
    // Set by the windows: the frames, in global screen coordinates, of Velko's own panels that
    // screen captures must not show.
    std::function<std::vector<ScreenRect>()> framesHiddenFromCapture;

    // The status menu's actions.
    void checkForUpdates();
    void openSettings();
    void performPermissionCheck();
    // What the hot keys will offer: whether the agent's key in the key store has the provider's
    // form, and whether one is set at all. Each answers with a tip.
    void validateAnthropicAPIKey();
    void verifyAnthropicAPIKey();

    // The shut-down, on Quit or a termination signal: ends listening and the conversation
    // session, then calls `finished` on the main loop once the last segments are stored, or after
    // two seconds at most. Runs once; later calls are ignored.
    void terminate(std::function<void()> finished);
    static constexpr Duration flushLimit = std::chrono::seconds(2);
    // Once the shut-down has finished and the main loop has returned: cancels every request still
    // out (an update check, a question, a usage report, a read of the store) and every later one,
    // whatever the server does, so that no worker holds the exit up.
    void endOutgoingRequests();

    // Eye tracking: whoever makes a tracker (with the application as its delegate) hands it here;
    // the shut-down stops it. The gaze buffer is the data pipeline's, set by the conversation
    // services while they live; until then gaze points reach the overlay alone.
    void setEyeTracker(std::unique_ptr<EyeTracker> tracker) { eyeTracker_ = std::move(tracker); }
    void setGazePointSink(GazePointSink* sink) { gazePoints_ = sink; }
    EyeTracker* eyeTracker() override { return eyeTracker_.get(); }
    void handleGazePoint(std::optional<Point> point) override;
    void eyeTrackerDidFail(const EyeTrackerError& error) override;
    // Turns eye tracking on and starts the tracker's calibration; its completion is confirmed
    // with a tip, once.
    void startEyeTrackingCalibration();

    // The update checks, from the launch on.
    UpdateController* updates() { return updates_ ? &*updates_ : nullptr; }

    // The frame of the main monitor the screen grabber reads; nothing without a display.
    std::optional<ScreenRect> mainScreenFrame();

    // The conversation memory and what works on it; null until someone has signed in.
    ConversationServices* conversation() { return conversation_.get(); }

    // The services, in the order they are built. Views take what they show from here.
    const Platform platform;
    const Addresses addresses;

private:
    UserDefaults::Observation settingsAnnouncement_;
    // The services themselves live in `Parts`, which only the composition root's source reads;
    // other code reaches them through the references below, so that a file reads the headers of
    // the services it uses and no others.
    struct Parts;
    std::unique_ptr<Parts> parts_;

public:
    ErrorManager& errors;
    // Checks what the memory is given to store; one for the process.
    InputValidator& inputValidator;
    SettableCurrentUser& currentUser;
    KeychainManager& keys;
    AuthTokenStore& tokens;
    WebAPIClient& webAPI;
    AuthenticationStateManager& authState;
    AuthenticationManager& auth;
    RequestDeduplicationCache& requestCache;
    WebAPIUsageReporter& usageReporter;
    UserCostTracker& costs;
    APICallSessionTracker& apiCalls;
    // Feedback and the system's own tips; the overlay shows them once it exists.
    ServerResponseHandler& responseHandler;
    // Times the model's questions and the analyses; built before what it times.
    PipelinePerformanceMonitor& performanceMonitor;
    // The questions find their conversation context in the memory once it runs.
    ContextSegmentRelay& conversationContext;
    OpenAIManager& openAI;
    ParticipantManager& participants;
    ContextCacheManager& contextCache;
    // The floating panels; the error manager shows its tips through them.
    OverlayWindowManager& overlay;
    PermissionsManager& permissions;
    PermissionSetupCoordinator& permissionWalk;
    // The link to the maker's streaming server: nothing is dialled until the stub's first
    // response or the data pipeline's first audio block brings it to life.
    StreamingCredentials& streamingCredentials;
    WebSocketManager& serverLink;
    StubWebSocketServer& stubServer;
    // The global hot keys: registered at every sign-in, built-in and developer ones; an
    // automation run suspends them through `hotKeySuspension`.
    hotkeys::KeyboardShortcutsManager& hotKeys;
    hotkeys::HotKeySuspension& hotKeySuspension;
    hotkeys::ShortcutActions& shortcutActions;
    // Every hot key from nothing: the built-in ones, then the developer ones. At every sign-in.
    void registerTestingShortcuts();
    // The developer actions of the developer hot keys; null once the shut-down has begun.
    DeveloperActions* developerActions() { return developer_.get(); }

    // Called once the conversation services run (after the first sign-in), for the windows
    // that show them.
    std::function<void(ConversationServices&)> onConversationServicesStarted;

private:
    // The launch past the sign-in gate, once for every sign-in.
    void continueLaunchAfterSignIn();
    // The desktop-automation agent of one automation test key, and its screen captures.
    std::unique_ptr<hotkeys::AutomationAgent> makeAutomationAgent(const CancellationToken& token);
    // The agent's key, empty when none is stored; throws hotkeys::AutomationError when the key
    // store cannot say.
    std::string anthropicKeyForAutomation();
    ScreenData captureScreenForAutomation(const CancellationToken& token);
    bool essentialPermissionsGranted();
    void handlePermissionFlowCompletion(bool granted);
    void proceedWithFullInitialization();
    void initializeServices();
    void initializeServicesWithErrorHandling();
    void initializeScreenAnalyzer();
    void startPassiveMode();
    void setupContextFirstIntelligence();
    void enableContextFirstCoaching();
    void handlePermissionCheckCompletion(bool granted);
    void showTip(const std::string& text, TipModel::TipType type,
                 std::optional<std::string> source = std::nullopt);
    void stopAllServices();
    void stopEyeTracker();
    void calibrationDidComplete();
    void withAnthropicKey(std::function<void(const std::string&)> then);

    Future<void> seeding_;
    SerialQueue keyReads_{"com.velko.keyReads", platform.pool};
    BackgroundJobs keyReadJobs_;
    std::optional<UpdateController> updates_;
    std::unique_ptr<ConversationServices> conversation_;
    std::unique_ptr<DeveloperActions> developer_;
    ObserverToken gpt4TestRequests_;
    // The screen capture's delegate; the capture holds it weakly.
    std::shared_ptr<MockScreenAnalyzer> screenAnalyzer_;
    std::optional<SignInGate> gate_;
    TimerHandle onTop_;
    Lifetime lifetime_;
    bool terminating_ = false;
    GazePointSink* gazePoints_ = nullptr;
    ObserverToken calibrationObserver_;
    // Last, so that it stops before what its delegate calls goes.
    std::unique_ptr<EyeTracker> eyeTracker_;
};

}  // namespace velko
