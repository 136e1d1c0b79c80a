/*
 * Builds the desktop windows around an `Application` and connects them to it through callbacks
 * stored on the application. The constructor assigns those callbacks: the notification alert, the
 * overlay panels' content once conversation services start, the frames hidden from capture, the
 * developer confirmation, the tray setup and the settings window. Every one of them captures
 * `this`, so each is valid only while the shell lives. After construction, `launch` hands the
 * sign-in windows to the application. `quit` winds the application down before ending Qt's loop,
 * and `bringForward` answers a second launch.
 */
#include "app/views/DesktopShell.h"

#include "analysis/stages/StageEngines.h"
#include "app/Application.h"
#include "app/ConversationServices.h"
#include "app/DeveloperActions.h"
#include "app/ScreenVoiceQuestions.h"
#include "coaching/ActionResolutionPipeline.h"
#include "hotkeys/ShortcutActions.h"
#include "link/StubWebSocketServer.h"
#include "memory/ConversationContextStore.h"
#include "platform/Log.h"
#include "platform/qt/ScreenGeometry.h"
#include "platform/qt/UnixSignals.h"
#include "platform/qt/WidgetDump.h"
#include "screen/views/SpotlightSearchView.h"
#include "speech/SpeakerAttribution.h"

#include <QCoreApplication>

namespace velko {

// The initialisers lean on declaration order in the header: `alerts_` is built before
// `signInWindows_`, which is given it, and both come before `accountAlerts_`, which takes them.
// Reordering those members would hand out references to unbuilt objects.
DesktopShell::DesktopShell(Application& app, QtOverlayPanels& panels)
    : app_(app),
      signInWindows_(SignInServices{app.authState, app.auth, app.platform.urlOpener,
                                    app.platform.notifications, app.platform.loop, alerts_}),
      accountAlerts_(app.platform.notifications, app.platform.loop, signInWindows_, alerts_),
      panels_(panels),
      stacking_([&app] { app.overlay.spaceDidChange(); }),
      settingsWindow_({app.platform.defaults, app.keys, &app.stubServer, app.platform.loop,
                       app.platform.pool, [&app] { app.performPermissionCheck(); }}) {
    // Gives sign-out a pointer to this shell's `windows_`. The pointer dangles once the shell is
    // destroyed.
    app.auth.signOutSeams().windows = &windows_;
    app.showNotificationPermissionAlert = [this] {
        alerts_.show(Alerts::Kind::information, "Notification Permission Required",
                     "To receive update notifications, Velko needs the desktop's notification "
                     "service, and none answers. Start your desktop's notification daemon (or "
                     "turn notifications on in its settings) and restart Velko.");
    };
    // Runs each time the application reports started conversation services. It installs a new
    // content maker on the panels, built from those services. The closures keep references to
    // `services.memory` and `services.speakers` and pointers to other members, so `services` must
    // outlive the panels' use of them.
    app.onConversationServicesStarted = [this](ConversationServices& services) {
        auto& memory = services.memory;
        panels_.setContentMaker(OverlayViews{
            app_.overlay, services.listening, app_.authState.authState(),
            app_.platform.notifications, app_.platform.defaults, app_.platform.urlOpener,
            app_.platform.loop, &app_.permissionWalk,
            SmartPanelServices{
                .conversationSummary =
                    [&memory] { return memory.currentConversationSummary().get(); },
                .receiveContextualActions =
                    [&memory](SmartPanelServices::ActionsReceiver receiver) {
                        // Moves the receiver into the memory's contextual-actions stream and
                        // returns whatever `subscribe` gives back.
                        return memory.contextualActions().subscribe(std::move(receiver));
                    },
                .actionResolver = &services.actionPipeline,
                .actionContext = &services.actionContext,
                .objections = &services.stageEngines.objectionEngine,
                .tracker = &services.suggestionTracker,
                .personalization = &services.personalization,
                .transcript =
                    [&speakers = services.speakers] {
                        // Reads the speakers' current transcript segments each time the panel
                        // asks, not once when the maker is built.
                        return speakers.transcript().transcriptSegments();
                    },
            },
            &services.voiceQuestions, spotlightSearchPanels(app_.platform.loop, services.askPanel)}
                                    .contentMaker([this] { app_.auth.signOut(); },
                                                  [this] { quit(); }));
    };
    // Converts each frame the overlay keeps out of capture into primary-screen coordinates with
    // `toTopLeft`. When `ScreenGeometry::primary()` yields nothing, the frame passes through
    // unconverted.
    app.framesHiddenFromCapture = [this] {
        std::vector<ScreenRect> frames;
        const auto geometry = ScreenGeometry::primary();
        for (const Rect& frame : app_.overlay.framesHiddenFromCapture()) {
            const QRectF bottomLeft(frame.origin.x, frame.origin.y, frame.size.width,
                                    frame.size.height);
            const QRectF global = geometry ? geometry->toTopLeft(bottomLeft) : bottomLeft;
            frames.push_back({global.x(), global.y(), global.width(), global.height()});
        }
        return frames;
    };
    // The developer actions may be absent, and then no confirm hook is installed.
    if (auto* developer = app.developerActions()) {
        developer->confirm = [this](const std::string& question, std::function<void(bool)> answer) {
            alerts_.confirm("Clear Conversation Data", QString::fromStdString(question), "Delete",
                            std::move(answer));
        };
    }
    app.setupStatusBarItem = [this] { setupStatusBarItem(); };
    app.openSettingsWindow = [this] { settingsWindow_.show(); };
}

// Without a tray, the user is told once and `statusMenu_` stays null. Otherwise the menu is built
// and kept in step with whether automation is running.
void DesktopShell::setupStatusBarItem() {
    if (!hasTray()) {
        // Said once, where the user looks: without a tray the menu has no place to live.
        const std::string body =
            "This desktop has no system tray, so Velko has no menu icon. The toolbar, the "
            "overlay and the hot keys work as usual; quit from the toolbar's settings menu.";
        Log::line("⚠️", "STATUS MENU", body);
        app_.platform.desktopNotifications.show({"velko.no-tray", "Velko is running", "", body, {}},
                                                [](auto) {});
        return;
    }
    statusMenu_ = std::make_unique<StatusMenu>(statusMenuActions());
    // The lambda holds a raw menu pointer, which works because `automationRunning_` is declared
    // after `statusMenu_` and so is destroyed first.
    automationRunning_ = app_.shortcutActions.automationRunning().subscribe(
        [menu = statusMenu_.get()](bool running) { menu->setAutomationRunning(running); });
}

StatusMenu::Actions DesktopShell::statusMenuActions() {
    // The entries are positional, in the field order of `StatusMenu::Actions`: updates, settings,
    // permissions, quit, activate, stop automation. Reordering that struct's fields would silently
    // swap what each item does.
    return {
        [this] { app_.checkForUpdates(); },
        [this] { app_.openSettings(); },
        [this] { settingsWindow_.checkPermissions(); },
        [this] { quit(); },
        // Nobody signed in (the sign-in window closed): the icon is the way back to it.
        [this] {
            // When someone is signed in, the answer is false and the tray click opens the menu.
            // When no one is, it reuses the open sign-in window or makes a new one, and true keeps
            // the menu from popping up.
            if (app_.authState.authState().get().isAuthenticated()) return false;
            if (auto* window = signInWindows_.current()) {
                window->show();
            } else {
                signInWindows_.showNewSignInWindow();
            }
            return true;
        },
        [this] { app_.shortcutActions.stopAutomation(); },
    };
}

void DesktopShell::quit() {
    // `QCoreApplication::quit` runs only when `terminate` calls its completion, so Qt's loop
    // outlives the application's wind-down.
    app_.terminate([] { QCoreApplication::quit(); });
}

void DesktopShell::quitOnTerminationSignals() {
    // The first callback handles termination and the second prints the shown windows.
    UnixSignals::onTermination([this] { quit(); }, [] { WidgetDump::printShownWindows(); });
}

void DesktopShell::bringForward() {
    Log::line("🪟", "STARTUP", "Another launch asked for Velko: bringing it forward");
    // An open sign-in window takes precedence over the overlay.
    if (auto* window = signInWindows_.current()) {
        window->show();
        return;
    }
    // With no conversation there is no overlay to show, so nothing is brought forward.
    if (!app_.conversation()) return;
    app_.overlay.showOverlay();
    app_.overlay.ensureWindowsOnTop();
}

void DesktopShell::launch(const std::vector<std::string>& links) {
    app_.launch(signInWindows_, links);
}

}  // namespace velko
