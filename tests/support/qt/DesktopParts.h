#pragma once

#include <list>
#include <memory>

#include "app/Application.h"
#include "link/qt/QtLinkTransport.h"
#include "overlay/views/QtOverlayPanels.h"
#include "permissions/ApplicationControl.h"
#include "platform/OffMainLoopKeychain.h"
#include "platform/ProcessRunner.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/hotkeys/TestHotKeyDevice.h"
#include "platform/language/WordNetTagger.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/permissions/TestDeviceAccess.h"
#include "platform/screen/TesseractRecognizer.h"
#include "platform/screen/X11ScreenGrabber.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "support/RecordingNotifications.h"
#include "support/RecordingOpener.h"

namespace velko::test {

// The desktop as the process sees it; a test has nothing to activate or relaunch.
class QuietApplicationControl final : public ApplicationControl {
public:
    void setActivationPolicy(ActivationPolicy) override {}
    void activate() override {}
    void terminateAndRelaunch() override {}
};

// The platform parts of the application's graph that run here, as the app's tests and the hour's
// benchmark build it: the real sound server, recogniser, WordNet, X11 screen, Tesseract and the
// Qt link; stand-ins for what would act on the shared desktop (opened URLs, shown notifications,
// device probes, the system's settings, key grabs). The caller makes `panels` once the Qt
// application it wants runs.
struct DesktopParts {
    // Tesseract lets its engine go on `loop` once idle.
    explicit DesktopParts(MainLoop& loop) : textRecognizer(loop) {}

    // The graph's platform on the caller's loop, workers, bus, settings and secrets; desktop
    // notifications go to `shownOn` (`recorded`, or the desktop's own service).
    Application::Platform platform(MainLoop& loop, TaskPool& pool,
                                   NotificationCenter& notifications, UserDefaults& defaults,
                                   Keychain& keychain, DesktopNotifications& shownOn) {
        return {loop,          pool,          http,
                notifications, defaults,      checkedKeychains.emplace_back(keychain, loop),
                opener,        processes,     shownOn,
                sound,         sound,         recognizers,
                wordTagger(),  screenGrabber, textRecognizer,
                *panels,       devices,       systemSettings,
                application,   linkTransport, linkTransport,
                hotKeyDevice};
    }

    // WordNet is read once for the whole run, as in the app. Destroyed at exit, which joins its
    // loading thread.
    static WordNetTagger& wordTagger() {
        static WordNetTagger tagger;
        return tagger;
    }

    // The secrets as the app sees them: a key store call on the main loop aborts the test.
    std::list<OffMainLoopKeychain> checkedKeychains;
    // The graph's own, as in the app: its shut-down ends every request this client carries.
    CurlHttpClient http;
    RecordingOpener opener;
    SpawnProcessRunner processes;
    RecordingNotifications recorded;  // what the desktop was asked to show
    PulseAudioSourceFactory sound;
    PocketSphinxRecognizerProvider recognizers{VELKO_SPEECH_CHECK};
    X11ScreenGrabber screenGrabber;
    TesseractRecognizer textRecognizer;
    std::unique_ptr<QtOverlayPanels> panels;
    TestDeviceAccess devices;  // the probes themselves are tested on the real X server
    TestSystemSettings systemSettings;
    QuietApplicationControl application;
    QtLinkTransport linkTransport;
    // The key grabs are tested on the X server itself; the private keyring takes the display away.
    TestHotKeyDevice hotKeyDevice;
};

}  // namespace velko::test
