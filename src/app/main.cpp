#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/views/DesktopShell.h"
#include "link/qt/QtLinkTransport.h"
#include "overlay/views/QtOverlayPanels.h"
#include "permissions/views/QtApplicationControl.h"
#include "platform/InstanceChannel.h"
#include "platform/Log.h"
#include "platform/OffMainLoopKeychain.h"
#include "platform/ProcessRunner.h"
#include "platform/SessionBus.h"
#include "platform/SingleInstance.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "platform/XdgUrlOpener.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/hotkeys/X11HotKeyDevice.h"
#include "platform/language/WordNetTagger.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/permissions/DesktopSystemSettings.h"
#include "platform/permissions/LinuxDeviceAccess.h"
#include "platform/qt/ApplicationActivityNotifier.h"
#include "platform/qt/DBusDesktopNotifications.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/UnixSignals.h"
#include "platform/screen/TesseractRecognizer.h"
#include "platform/screen/X11ScreenGrabber.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "platform/speech/PocketSphinxRecognizer.h"

namespace {

// Answers the command line's help, version and mistakes; nothing else.
int answerCommandLine(const velko::CommandLine& command) {
    using Action = velko::CommandLine::Action;
    switch (command.action) {
        case Action::help: std::fputs(velko::CommandLine::usage().c_str(), stdout); return 0;
        case Action::version:
            std::fputs(velko::CommandLine::versionText().c_str(), stdout);
            return 0;
        case Action::refuse:
            std::fprintf(stderr, "velko: %s\nTry 'velko --help' for more information.\n",
                         command.error.c_str());
            return 2;
        case Action::run: break;
    }
    return 0;
}

// A sign-in link carries its session token; on the command line any local user could read it
// (ps, /proc/PID/cmdline) for as long as the hand-off takes. Only the parsed copy is kept.
void wipeArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::memset(argv[i], 0, std::strlen(argv[i]));
}

// The link launcher's arguments come on standard input, which is read once and then left empty.
velko::CommandLine commandFromStandardInput() {
    const auto deadline = std::chrono::steady_clock::now() + velko::instance_channel::exchangeLimit;
    const auto data = velko::instance_channel::receiveAll(STDIN_FILENO, deadline);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, STDIN_FILENO);
        ::close(nothing);
    }
    if (!data) {
        return {velko::CommandLine::Action::refuse,
                {},
                "the arguments on standard input are unreadable or longer than 64 KB"};
    }
    return velko::CommandLine::parse(velko::instance_channel::messagesIn(*data));
}

velko::CommandLine commandOf(int argc, char** argv) {
    if (argc == 2 &&
        std::strcmp(argv[1], velko::CommandLine::argumentsOnStandardInputOption) == 0) {
        return commandFromStandardInput();
    }
    return velko::CommandLine::parse({argv + 1, argv + argc});
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Qt's platforms that draw on the session's screen cannot start without its address; the
// others (offscreen, minimal, vnc) need none.
bool displayMissing() {
    const std::string platform = environment("QT_QPA_PLATFORM");
    const bool x11 = !environment("DISPLAY").empty();
    const bool wayland = !environment("WAYLAND_DISPLAY").empty();
    if (platform.empty()) return !x11 && !wayland;
    if (platform.starts_with("xcb")) return !x11;
    if (platform.starts_with("wayland")) return !wayland;
    return false;
}

// A display that is named but cannot be reached ends Qt with a fatal message, which aborts:
// take the instance's socket along, so that nothing of this run is left behind.
QtMessageHandler gQtMessages = nullptr;
std::filesystem::path gSocketPath;

void endCleanlyOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (gQtMessages) gQtMessages(type, context, message);
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(gSocketPath, ignored);
    std::fprintf(stderr, "velko: cannot start: %s\n", qPrintable(message));
    std::fflush(nullptr);
    std::_Exit(1);
}

// A program installed beside this one, as velko-open and velko-speech-check are; nothing (which
// cannot be started) when this program's own place cannot be read.
std::filesystem::path besideThisProgram(const char* name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path() / name;
}

// Where the speech checker's findings are remembered: $XDG_CACHE_HOME/velko, or ~/.cache/velko (a
// relative XDG_CACHE_HOME counts as unset).
std::filesystem::path speechCheckMemory() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::filesystem::path base = cache && std::filesystem::path(cache).is_absolute()
                                           ? std::filesystem::path(cache)
                                           : velko::homeFolder() / ".cache";
    return base / "velko" / "speech-model-check.json";
}

// Makes `loop` the process's main loop while it lives.
struct InstalledLoop {
    explicit InstalledLoop(velko::MainLoop& loop) { velko::MainLoop::setMain(&loop); }
    ~InstalledLoop() { velko::MainLoop::setMain(nullptr); }
    InstalledLoop(const InstalledLoop&) = delete;
    InstalledLoop& operator=(const InstalledLoop&) = delete;
};

// The long-lived parts of the process, made once the Qt application runs and destroyed in reverse
// order before it goes: the application first (its services wait for their own work), then the
// devices and the workers, joining their threads, and the main loop last, so that nothing still
// running posts into a part that is gone.
struct Parts {
    // The longest the end waits for the work in flight.
    static constexpr std::chrono::seconds workInFlightLimit{5};

    explicit Parts(velko::QtApplicationControl& control)
        : application(platform(control), velko::Application::Addresses::fromEnvironment()) {}
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    // The work in flight (a look-up in the store, an extraction waiting for WordNet) ends before
    // the services it reaches: not every service waits for its own work when it goes.
    ~Parts() {
        if (!pool.waitUntilIdle(std::chrono::steady_clock::now() + workInFlightLimit)) {
            velko::Log::line("⚠️", "STARTUP", "Background work still running at the exit");
        }
    }

    velko::Application::Platform platform(velko::QtApplicationControl& control) {
        return {loop,
                pool,
                http,
                velko::NotificationCenter::defaultCenter(),
                defaults,
                keychain,
                urlOpener,
                processes,
                desktopNotifications,
                sound,
                sound,
                recognizers,
                wordTagger,
                screenGrabber,
                textRecognizer,
                panels,
                devices,
                systemSettings,
                control,
                link,
                link,
                hotKeyDevice};
    }

    velko::QtMainLoop loop;
    InstalledLoop installed{loop};
    velko::TaskPool pool;
    velko::CurlHttpClient http;
    velko::SecretServiceKeychain secretService;
    velko::OffMainLoopKeychain keychain{secretService, loop};
    velko::XdgUrlOpener urlOpener;
    velko::SpawnProcessRunner processes;
    velko::DBusDesktopNotifications desktopNotifications;
    velko::PulseAudioSourceFactory sound;
    velko::PocketSphinxRecognizerProvider recognizers{besideThisProgram("velko-speech-check"),
                                                      velko::PocketSphinxModel::debianUsEnglish(),
                                                      speechCheckMemory()};
    // Starts reading WordNet in the background now; the first extraction waits for it.
    velko::WordNetTagger wordTagger;
    velko::X11ScreenGrabber screenGrabber;
    velko::TesseractRecognizer textRecognizer{loop};
    velko::QtOverlayPanels panels;
    velko::LinuxDeviceAccess devices;
    velko::DesktopSystemSettings systemSettings;
    velko::X11HotKeyDevice hotKeyDevice{loop};
    velko::UserDefaults defaults{velko::UserDefaults::standardPath()};
    velko::QtLinkTransport link;
    // Coming back to Velko from the desktop's settings re-checks a refused permission.
    velko::ApplicationActivityNotifier activity{velko::NotificationCenter::defaultCenter()};
    velko::Application application;
};

int runApplication(char** argv, velko::SingleInstance& instance,
                   const std::vector<std::string>& urls, velko::QtApplicationControl& control) {
    gSocketPath = instance.socketPath();
    gQtMessages = qInstallMessageHandler(endCleanlyOnFatal);
    // Velko's options are its own: Qt sees only the program's name.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName("Velko");
    QApplication::setOrganizationName("Velko");
    QApplication::setQuitOnLastWindowClosed(false);

    int status = 0;
    {
        Parts parts(control);
        velko::DesktopShell shell(parts.application, parts.panels);
        shell.quitOnTerminationSignals();
        velko::UnixSignals::removeAtForcedEnd(instance.socketPath());
        auto handOff = instance.listen(parts.loop, [&parts, &shell](const auto& arguments) {
            if (arguments.empty()) {
                shell.bringForward();
            } else {
                parts.application.auth.openURLs(arguments);
            }
        });
        shell.launch(urls);
        velko::Log::line("🎯", "STARTUP", "Velko started");
        status = QApplication::exec();
        // What is left (the services' own ends, the workers) is bounded, but a user who asks
        // again has waited enough.
        velko::UnixSignals::endAtNextSignal();
        parts.application.endOutgoingRequests();
    }
    velko::Log::line("🧹", "STARTUP", "Velko stopped");
    return status;
}

// The last console lines are written unless nobody reads them: the exit does not wait for a
// stalled reader.
int endWith(int status) {
    velko::Log::drain(std::chrono::milliseconds(250));
    return status;
}

// Before any thread starts. The allocator's defaults let a long call grow: every pool thread that
// allocates at a busy moment gets an arena of its own (up to eight a core), and what it frees
// stays there; and once a large block (a screenshot, its encodings) is freed, the threshold for
// mapping such blocks rises, so the next ones come from the arenas and stay too. A screen question
// left 30-40 MB behind this way. Two arenas, and blocks of 256 KB and more mapped and unmapped
// on their own, keep it to what is held.
void keepTheHeapSmall() {
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const auto command = commandOf(argc, argv);
    wipeArguments(argc, argv);
    if (command.action != velko::CommandLine::Action::run) return answerCommandLine(command);
    // Before any thread starts: no library of ours may start a session bus of its own.
    velko::SessionBus::pinAddress();
    keepTheHeapSmall();
    int status = 0;
    velko::QtApplicationControl control;
    {
        // A browser starts a second Velko for every sign-in link: it hands the link over and
        // ends before it touches the display.
        velko::SingleInstance instance(velko::SingleInstance::defaultSocketPath());
        switch (instance.start(command.links)) {
            case velko::SingleInstance::Outcome::handedOver: return endWith(0);
            case velko::SingleInstance::Outcome::unreachable: return endWith(1);
            case velko::SingleInstance::Outcome::primary: break;
        }
        if (displayMissing()) {
            std::fprintf(stderr,
                         "velko: cannot start: there is no display (DISPLAY and WAYLAND_DISPLAY "
                         "are not set). Velko runs in a graphical session, X11 or Wayland.\n");
            return 1;  // the instance removes its socket on the way out
        }
        status = runApplication(argv, instance, command.links, control);
    }
    // After a microphone registration the permission walk asks for a fresh start; the socket is
    // gone by now, so the new run becomes the instance.
    endWith(status);
    control.relaunchIfRequested();
    // Our own threads are joined by now, but the libraries' may still run: end without
    // destroying the statics they could use.
    std::fflush(nullptr);
    std::_Exit(status);
}
