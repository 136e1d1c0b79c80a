/*
 * Drives the sequential permission walk through the fixture's fake permissions service on a manual
 * loop and checks what the user would see. The fixture subscribes to the coordinator's prompt and
 * completion notifications. It renders each announced card with describe and keeps the card's
 * message, so tests read back screens, messages, completions and the caller's answers. setProbes
 * sets the device fakes before a step, and press calls a button method and then advances the
 * virtual clock. A table-driven test walks probe sequences card by card. The remaining tests cover
 * prompt texts, error reports, the delayed hide, a repeated Proceed, returning from settings, a
 * missing overlay and an answer after destruction.
 */
#include <gtest/gtest.h>

#include "permissions/PermissionSetupCoordinator.h"
#include "permissions/PermissionsFixture.h"
#include "platform/ApplicationNotifications.h"

namespace velko {
namespace {

using Status = CaptureAuthorizationStatus;

// The card as one "DisplayCustomPermissionPrompt" found it: "hidden", or the permission and
// its buttons, such as "camera [Open System Settings] [Check Again]".
std::string describe(const PermissionSetupCoordinator& c) {
    // Reads the prompt state through the coordinator's getters. A card without a permission type
    // counts as hidden even when the showing flag is set, so a visible description always starts
    // with a permission name. Buttons are appended in the fixed order Proceed, Settings, Check
    // Again, and every expected string below depends on that order.
    const auto type = c.currentPermissionTypeForPrompt().get();
    if (!c.isShowingPermissionPrompt().get() || !type) return "hidden";
    std::string text(caseName(*type));
    if (c.showProceedButton().get()) text += " [Proceed]";
    if (c.showSettingsButton().get()) text += " [Open System Settings]";
    if (c.showRetryButton().get()) text += " [Check Again]";
    return text;
}

// Each test gets its own coordinator, and the table test also builds one walk per case. The
// observers match on notification name, so they record announcements from whichever coordinator
// posts them.
class PermissionWalkTest : public test::PermissionsFixture {
protected:
    // Subscribing in the constructor means announcements made by the first start() are already
    // recorded.
    PermissionWalkTest() { watch(); }

    // Records every card announced, by whichever walk announces it.
    void watch() {
        // The returned tokens are kept for the fixture's lifetime.
        observers.push_back(
            notifications.observeDirect(PermissionSetupCoordinator::displayPromptNotification,
                                        [this](PermissionSetupCoordinator* const& sender) {
                                            // The card is described while the handler runs, so the
                                            // recorded text is the state at the moment of the
                                            // announcement, not the state after later steps.
                                            screens.push_back(describe(*sender));
                                            messages.push_back(sender->promptMessage().get());
                                        }));
        observers.push_back(notifications.observeDirect(
            PermissionSetupCoordinator::flowCompletedNotification,
            [this](const bool& granted) { completions.push_back(granted); }));
    }

    void setProbes(bool accessibility, bool screen, bool camera) {
        devices.input = accessibility;
        devices.screen = screen;
        // The camera probe is a status rather than a flag, and false maps to denied, not
        // notDetermined. The camera is therefore already decided, and its request is refused
        // without a dialog.
        devices.camera = camera ? Status::authorized : Status::denied;
    }

    void start() {
        // runUntilIdle runs only the work already queued and does not move the clock. With
        // everything granted, the walk still answers here, but timed steps such as the 0.3 s hide
        // are not reached.
        coordinator.startSequentialPermissionFlow([this](bool all) { answers.push_back(all); });
        loop.runUntilIdle();
    }
    void press(void (PermissionSetupCoordinator::*button)()) {
        (coordinator.*button)();
        // One second is longer than the 0.75 s screen re-check and the 0.3 s hide, so their
        // results land before the next assertion.
        loop.advance(seconds(1));
    }

    // Declared after the fixture base, so it is destroyed before the services it was built from.
    PermissionSetupCoordinator coordinator{{permissions, errors, overlay, notifications, loop}};
    std::vector<ObserverToken> observers;
    std::vector<std::string> screens;
    std::vector<std::string> messages;
    std::vector<bool> completions;  // "PermissionFlowCompleted"
    std::vector<bool> answers;      // the caller's completion
};

using Coordinator = PermissionSetupCoordinator;

// The walk, from what the probes answer to the cards the user sees.
TEST_F(PermissionWalkTest, TheWalkFollowsTheProbesFromCardToCard) {
    // One row of the walk: the probes are set, then either the walk starts or a button is pressed,
    // and the announced cards are compared.
    struct Step {
        bool accessibility, screen, camera;  // the probes before the step
        void (Coordinator::*button)();       // null: the walk's start
        std::vector<std::string> cards;      // cards announced by the step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> completions;
    };
    // Member-function pointers let each step name the button it presses.
    const auto proceed = &Coordinator::proceedWithSystemRequest;
    const auto again = &Coordinator::checkAgain;
    const auto settingsButton = &Coordinator::openSettingsForCurrentPermission;
    // After a refused request, the card drops Proceed and offers only the settings and retry
    // buttons.
    const std::string refusedCamera = "camera [Open System Settings] [Check Again]";
    // clang-format off
    const std::vector<Case> cases{
        {"all granted", {{true, true, true, nullptr, {"hidden"}}}, {true}},
        {"camera missing, refused", {
            {true, true, false, nullptr, {"camera [Proceed]"}},
            {true, true, false, proceed, {refusedCamera}}}, {}},
        {"accessibility comes with Proceed", {
            {false, true, true, nullptr, {"accessibility [Proceed]"}},
            {true, true, true, proceed, {"hidden"}}}, {true}},
        {"screen refused, then Check Again finds it", {
            {true, false, true, nullptr, {"screenRecording [Proceed]"}},
            {true, false, true, proceed, {"screenRecording [Open System Settings] [Check Again]"}},
            {true, false, true, again, {"screenRecording [Open System Settings] [Check Again]"}},
            {true, true, true, again, {"hidden"}}}, {true}},
        {"nothing there, each settled one by one", {
            {false, false, false, nullptr, {"accessibility [Proceed]"}},
            {false, false, false, proceed, {"accessibility [Open System Settings] [Check Again]"}},
            {true, false, false, again, {"screenRecording [Proceed]"}},
            {true, false, false, proceed, {"screenRecording [Open System Settings] [Check Again]"}},
            {true, false, false, settingsButton,
             {"screenRecording [Open System Settings] [Check Again]"}},
            {true, true, false, again, {"camera [Proceed]"}},
            {true, true, true, proceed, {"hidden"}}}, {true}},
        {"camera given up on", {
            {true, true, false, nullptr, {"camera [Proceed]"}},
            {true, true, false, proceed, {refusedCamera}},
            {true, true, false, again, {refusedCamera}}}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Labels any failure with the case's name, since every case runs in this one test.
        SCOPED_TRACE(c.name);
        // A fresh walk per case keeps its position from leaking into the next case. The fixture's
        // own coordinator is never started here, so it announces nothing.
        PermissionSetupCoordinator walk{{permissions, errors, overlay, notifications, loop}};
        screens.clear();
        completions.clear();
        for (const Step& step : c.steps) {
            setProbes(step.accessibility, step.screen, step.camera);
            // Clearing before each step compares each step only against the cards that step
            // announced.
            screens.clear();
            if (step.button) {
                (walk.*step.button)();
            } else {
                // The caller's answer is ignored here. Completions are checked through the
                // notification instead.
                walk.startSequentialPermissionFlow([](bool) {});
            }
            // Advancing one second lets any delayed re-check or hide finish before the cards are
            // compared.
            loop.advance(seconds(1));
            EXPECT_EQ(screens, step.cards);
        }
        // Cases that end on a refused card expect no completion, because the walk keeps waiting on
        // that card.
        EXPECT_EQ(completions, c.completions);
    }
}

// The default walk covers accessibility, screen recording and camera, so one "already granted" log
// line is expected for each.
TEST_F(PermissionWalkTest, WithEverythingGrantedNoCardShowsAndTheFlowCompletesTrue) {
    start();
    EXPECT_EQ(log.count("is already granted."), 3u);
    EXPECT_EQ(screens, std::vector<std::string>{"hidden"});  // the dismissal still announces
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_TRUE(reported.empty());
    // The overlay is never made interactive, and it is set non-interactive once when the walk
    // ends.
    EXPECT_EQ(overlay.interactive, std::vector<bool>{false});
}

TEST_F(PermissionWalkTest, TheCardTextsAreThePromptsExactly) {
    // clang-format off
    const std::string screenPrompt =
        "Screen Recording Access Required\n\n"
        "To provide real-time feedback and analyze on-screen content for AI-powered insights "
        "during your sales calls, Velko needs to view your screen. Your privacy is important; "
        "data is processed securely.\n\n"
        "Click 'Proceed' to allow access via the system dialog.";
    const std::string cameraRetry =
        "Camera Access Required\n\n"
        "Velko requires camera access for the eye-tracking feature, which positions guidance "
        "where you are looking. This helps keep tips non-intrusive.\n\n"
        "This permission is currently denied or restricted. Please grant access in System "
        "Settings to enable this required for eye tracking feature for Velko.";
    // clang-format on
    EXPECT_EQ(Coordinator::composePromptMessage(PermissionType::screenRecording, false),
              screenPrompt);
    // The retry text replaces the Proceed instruction with a paragraph on the denied state, whose
    // last words depend on the permission.
    EXPECT_EQ(Coordinator::composePromptMessage(PermissionType::camera, true), cameraRetry);
    const std::vector<std::pair<PermissionType, std::string>> words{
        {PermissionType::screenRecording, "this critical feature for Velko."},
        {PermissionType::microphone, "this critical feature for Velko."},
        {PermissionType::accessibility, "this critical feature for Velko."},
        {PermissionType::speech, "this required for speech-to-text feature for Velko."},
        {PermissionType::dictation,
         "this required for meeting audio transcription feature for Velko."}};
    // Only the endings are compared here, since the full texts differ by permission.
    for (const auto& [type, ending] : words) {
        EXPECT_TRUE(Coordinator::composePromptMessage(type, true).ends_with(ending))
            << caseName(type);
    }

    // Only the camera is missing, so the walk goes straight to the camera card.
    setProbes(true, true, false);
    start();
    ASSERT_EQ(messages.size(), 1u);
    // The first announcement uses the non-retry text.
    EXPECT_EQ(messages[0], Coordinator::composePromptMessage(PermissionType::camera, false));
    press(&Coordinator::proceedWithSystemRequest);
    // After the refused request, the card switches to the retry text.
    EXPECT_EQ(messages.back(), cameraRetry);
    press(&Coordinator::checkAgain);
    // Check Again while the camera is still denied appends a still-not-active sentence to the
    // retry text.
    EXPECT_EQ(messages.back(), cameraRetry +
                                   "\nIt appears the permission is still not active. Please "
                                   "double-check System Settings.");
    // No settings pane for the camera here: the card says what to do instead.
    press(&Coordinator::openSettingsForCurrentPermission);
    // The camera has no settings pane, so the manual steps are added after a blank line. Because
    // nothing was opened, no return from settings is awaited.
    EXPECT_EQ(messages.back(),
              cameraRetry + "\n\n" + PermissionsManager::manualSteps(PermissionType::camera));
    EXPECT_FALSE(coordinator.appIsActivatingFromSettings());
}

TEST_F(PermissionWalkTest, RefusalsAndTheEndOfTheWalkAreReported) {
    setProbes(false, false, false);
    start();
    press(&Coordinator::proceedWithSystemRequest);
    // The refusal is reported twice: first by the service's own request, then by the walk.
    ASSERT_EQ(reported.size(), 2u);  // the service's own report, then the walk's
    EXPECT_EQ(reports()[1],
              "accessibility permission was denied / This permission is required "
              "for full functionality. Please grant it in System Settings.");
    // A second press while nothing is pending asks again; presses while a request is out do not.
    devices.screen = true;
    devices.input = true;
    // Accessibility now passes, the screen is already granted and skipped, and the still-denied
    // camera stops the walk at index 2.
    press(&Coordinator::checkAgain);  // accessibility now there: on to the screen, granted, camera
    EXPECT_EQ(describe(coordinator), "camera [Proceed]");
    EXPECT_EQ(coordinator.currentPermissionIndex(), 2u);
    press(&Coordinator::proceedWithSystemRequest);
    // The camera is refused again, and Check Again still finds it denied.
    press(&Coordinator::checkAgain);
    devices.input = false;
    devices.screen = false;
    reported.clear();
    devices.camera = Status::authorized;
    // The camera now passes, which ends the walk. The closing summary is built from probes taken
    // at the end: accessibility and screen recording were passed earlier but are now revoked, so
    // they are listed as not granted and the caller gets false.
    press(&Coordinator::checkAgain);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(reports().back(),
              "Some essential permissions were not granted: accessibility, screenRecording / Velko "
              "will function with limited capabilities. You can grant these permissions later in "
              "System Settings.");
}

TEST_F(PermissionWalkTest, AGrantHidesTheCardAfterAThirdOfASecond) {
    setProbes(false, true, true);
    start();
    devices.input = true;
    coordinator.proceedWithSystemRequest();
    // Accessibility is now granted, so the walk advances past it. The remaining two are already
    // granted, yet the card stays up until the delayed hide.
    loop.runUntilIdle();
    EXPECT_TRUE(coordinator.isShowingPermissionPrompt().get());
    EXPECT_EQ(coordinator.currentPermissionIndex(), 1u);
    // 0.29 s and then 0.01 s bracket the hide at exactly 0.3 s after the grant.
    loop.advance(seconds(0.29));
    EXPECT_TRUE(coordinator.isShowingPermissionPrompt().get());
    loop.advance(seconds(0.01));
    EXPECT_FALSE(coordinator.isShowingPermissionPrompt().get());
    EXPECT_EQ(answers, std::vector<bool>{true});
    // The overlay is made interactive when the walk starts, then set non-interactive twice, at the
    // grant's hide and at the walk's end.
    EXPECT_EQ(overlay.interactive, (std::vector<bool>{true, false, false}));
}

TEST_F(PermissionWalkTest, RepeatedProceedWhileARequestIsOutAsksOnce) {
    PermissionSetupCoordinator walk{{permissions, errors, overlay, notifications, loop},
                                    {PermissionType::microphone}};
    // Once the queued answers are used up, the microphone probe falls back to this status.
    devices.microphone = Status::authorized;
    // The walk's look, the request's look, then the request's second look finds it.
    devices.queueMicrophoneAnswers({Status::notDetermined, Status::notDetermined});
    walk.startSequentialPermissionFlow([](bool) {});
    loop.runUntilIdle();
    walk.proceedWithSystemRequest();
    // This second press comes while the first request is still out. The single "Requesting" log
    // line shows it started nothing.
    walk.proceedWithSystemRequest();
    loop.advance(seconds(1));
    EXPECT_EQ(log.count("Requesting microphone access through official API"), 1u);
    EXPECT_EQ(log.count("microphone granted by user."), 1u);
    // Index 1 is past the only permission in this walk, so the walk has finished.
    EXPECT_EQ(walk.currentPermissionIndex(), 1u);
}

TEST_F(PermissionWalkTest, ComingBackFromTheSettingsChecksAgain) {
    PermissionSetupCoordinator walk{{permissions, errors, overlay, notifications, loop},
                                    {PermissionType::microphone}};
    devices.microphone = Status::denied;
    walk.startSequentialPermissionFlow([](bool) {});
    loop.runUntilIdle();
    // The request is refused, which leaves the settings card up.
    walk.proceedWithSystemRequest();
    loop.runUntilIdle();
    reported.clear();
    // Becoming active without a visit to the settings changes nothing.
    notifications.post(applicationDidBecomeActiveNotification);
    loop.runUntilIdle();
    EXPECT_EQ(describe(walk), "microphone [Open System Settings] [Check Again]");

    // Opens the microphone's sound-input pane and marks that a return from settings is expected.
    walk.openSettingsForCurrentPermission();
    EXPECT_EQ(settings.opened(), std::vector<SettingsPane>{SettingsPane::soundInput});
    EXPECT_TRUE(walk.appIsActivatingFromSettings());
    screens.clear();
    // This activation follows a visit to settings, so the walk checks again and clears the flag.
    // The microphone is still denied, so an advice sentence is appended and the same card is
    // announced again.
    notifications.post(applicationDidBecomeActiveNotification);
    loop.runUntilIdle();
    EXPECT_FALSE(walk.appIsActivatingFromSettings());
    EXPECT_TRUE(walk.promptMessage().get().ends_with(
        "\nPlease ensure the permission is enabled in System Settings and try again."));
    EXPECT_EQ(screens, std::vector<std::string>{"microphone [Open System Settings] [Check Again]"});

    walk.openSettingsForCurrentPermission();
    devices.microphone = Status::authorized;
    screens.clear();
    notifications.post(applicationDidBecomeActiveNotification);
    loop.runUntilIdle();
    // This time the microphone passes and the walk ends. Only one announcement is made, with no
    // report.
    EXPECT_FALSE(walk.isShowingPermissionPrompt().get());
    EXPECT_EQ(screens, std::vector<std::string>{"hidden"});  // the end of the walk, not the hiding
    EXPECT_TRUE(reported.empty());
}

TEST_F(PermissionWalkTest, WithoutAnOverlayTheWalkDoesNotStart) {
    overlay.exists = false;
    overlay.canCreate = false;
    start();
    // showOverlay is tried once. canCreate is false, so the overlay still does not exist and the
    // walk reports critically and answers false, without announcing any card.
    EXPECT_EQ(overlay.shows, 1);
    EXPECT_EQ(answers, std::vector<bool>{false});
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].severity, ErrorSeverity::critical);
    EXPECT_EQ(reported[0].message, "Failed to create overlay window for permission prompts");
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(screens.empty());
}

TEST_F(PermissionWalkTest, ButtonsWithoutAPermissionDoNothingButProceedReports) {
    coordinator.checkAgain();
    coordinator.openSettingsForCurrentPermission();
    EXPECT_TRUE(reported.empty());
    // Check Again and the settings button are silent without a current permission, but Proceed
    // reports the interruption with no recovery suggestion.
    coordinator.proceedWithSystemRequest();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].message, "Permission flow interrupted: No permission type selected");
    EXPECT_FALSE(reported[0].recoverySuggestion);
    EXPECT_TRUE(settings.opened().empty());
}

TEST_F(PermissionWalkTest, AnAnswerAfterTheWalkIsGoneIsDropped) {
    auto walk = std::make_unique<PermissionSetupCoordinator>(
        PermissionFlowServices{permissions, errors, overlay, notifications, loop});
    devices.screen = false;
    walk->startSequentialPermissionFlow([](bool) {});
    loop.runUntilIdle();
    walk->proceedWithSystemRequest();  // the screen is looked at again 0.75 s later
    // The walk is destroyed before the 0.75 s re-check runs.
    walk.reset();
    loop.advance(seconds(2));
    // Two seconds pass the re-check, and no refusal text is logged for the gone walk.
    EXPECT_EQ(log.count("denied or not determined"), 0u);
}

}  // namespace
}  // namespace velko
