/*
 * Checks the permissions service against the fixture's device probes, scripted speech provider,
 * settings fake and virtual clock. request wraps requestPermission so each call records whether it
 * answered, what it answered, and whether the answer came before the call returned. settled runs
 * the loop and reads the latest answer back. The tests cover status probes, dictation's locale
 * search, immediate and delayed answers, the report for each refusal and the settings panes. They
 * also cover the microphone registration, which switches the activation policy, may relaunch the
 * application and leaves a marker for the next launch.
 */
#include "permissions/PermissionsManager.h"

#include <gtest/gtest.h>

#include "permissions/PermissionsFixture.h"

namespace velko {
namespace {

using Status = CaptureAuthorizationStatus;

// What a request answered, and whether it did so before returning.
struct Answer {
    // Empty until the completion runs.
    std::optional<bool> granted;
    // True only when the completion ran inside requestPermission, which is the synchronous path.
    bool beforeReturn = false;
    bool returned = false;  // the request has returned
};

class PermissionsManagerTest : public test::PermissionsFixture {
protected:
    // The shared Answer outlives this call, so a later completion still has somewhere to write.
    // The returned copy reflects only what happened before the call returned.
    Answer request(PermissionType type) {
        auto answer = std::make_shared<Answer>();
        permissions.requestPermission(type, [answer](bool granted) {
            // A second call of the completion fails the test.
            EXPECT_FALSE(answer->granted) << "completed twice";
            answer->granted = granted;
            // returned is still false while requestPermission is running, so an answer given
            // during the call counts as before the return.
            answer->beforeReturn = !answer->returned;
        });
        answer->returned = true;
        latest_ = answer;
        return *answer;
    }
    // The latest request's answer once the loop has run what is due.
    Answer settled() {
        // Runs the work already queued, such as a posted speech answer or a probe taken off the
        // main thread, without advancing time.
        loop.runUntilIdle();
        return *latest_;
    }

    // Makes all six permission types refuse. Disabling the en-US recognizer turns dictation off,
    // because dictation depends on the recognizers.
    void denyEverything() {
        devices.screen = false;
        devices.input = false;
        devices.microphone = Status::denied;
        devices.camera = Status::denied;
        speech.setAuthorizationStatus(SpeechAuthorizationStatus::restricted);
        std::static_pointer_cast<ScriptedSpeechRecognizer>(speech.recognizer("en-US"))
            ->setAvailable(false, false);
    }

    // Lets tests read an answer that arrives after request has returned its copy.
    std::shared_ptr<Answer> latest_;
};

TEST_F(PermissionsManagerTest, EachStatusTestIsTheProbeOfItsCapability) {
    for (PermissionType type : allPermissionTypes) EXPECT_TRUE(permissions.checkPermission(type));
    denyEverything();
    for (PermissionType type : allPermissionTypes) {
        EXPECT_FALSE(permissions.checkPermission(type)) << caseName(type);
    }
    // A microphone that cannot be decided (no sound server) is not granted either.
    devices.microphone = Status::notDetermined;
    EXPECT_FALSE(permissions.checkPermission(PermissionType::microphone));
    // Status checks are silent: they make no reports and write no log lines.
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PermissionsManagerTest, DictationIsAvailableWhenAnyOfTheFourRecognisersIs) {
    std::static_pointer_cast<ScriptedSpeechRecognizer>(speech.recognizer("en-US"))
        ->setAvailable(false, false);
    speech.setCurrentLocaleIdentifier("it_IT");
    // The count of locales already requested, so only those asked by this availability check are
    // compared.
    const size_t before = speech.requestedLocales().size();
    EXPECT_FALSE(permissions.isDictationAvailable());
    const auto asked = speech.requestedLocales();
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<long>(before), asked.end()),
              (std::vector<std::string>{"en-US", "de-DE", "fr-FR", "it_IT"}));
    // Each locale's recognizer is made available on its own and then disabled again, so each pass
    // tests one locale alone.
    for (const char* locale : {"de-DE", "fr-FR", "it_IT"}) {
        speech.add(std::make_shared<ScriptedSpeechRecognizer>(locale, true));
        EXPECT_TRUE(permissions.isDictationAvailable()) << locale;
        std::static_pointer_cast<ScriptedSpeechRecognizer>(speech.recognizer(locale))
            ->setAvailable(false, false);
    }
    // Availability checks never ask for speech authorization.
    EXPECT_EQ(speech.authorizationRequestCount(), 0);  // nobody was asked
}

TEST_F(PermissionsManagerTest, AGrantedPermissionCompletesBeforeTheRequestReturns) {
    for (PermissionType type : allPermissionTypes) {
        const Answer answer = request(type);
        // With every probe granting, each type answers true synchronously.
        EXPECT_EQ(answer.granted, true) << caseName(type);
        EXPECT_TRUE(answer.beforeReturn) << caseName(type);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(PermissionsManagerTest, RefusalsAnswerFalseWithOneReportEach) {
    denyEverything();
    struct Case {
        PermissionType type;
        bool beforeReturn;
        std::string report;
    };
    // clang-format off
    const std::vector<Case> cases{
        {PermissionType::screenRecording, false, "Screen recording permission not granted after request / Please enable screen recording permission in System Settings."},
        {PermissionType::microphone, true, "Microphone permission previously denied / Please enable microphone permission in System Settings to use speech detection features."},
        {PermissionType::camera, true, "Camera permission previously denied / Please enable camera permission in System Settings for eye tracking."},
        {PermissionType::accessibility, true, "Accessibility permission not granted after request / Please enable accessibility permission in System Settings for Velko to work properly."},
        {PermissionType::speech, true, "Speech recognition permission previously denied / Please enable speech recognition permission in System Settings to use speech-to-text features."},
        {PermissionType::dictation, true, "macOS Dictation is disabled / Please enable Dictation in System Settings > Keyboard > Dictation to use speech recognition features."},
    };
    // clang-format on
    for (const Case& c : cases) {
        reported.clear();
        const Answer answer = request(c.type);
        // Only the screen answers after returning, because it waits 0.75 s to look again.
        EXPECT_EQ(answer.beforeReturn, c.beforeReturn) << caseName(c.type);
        // One second covers the screen's delayed look, so every case has answered before it is
        // checked.
        loop.advance(seconds(1));
        EXPECT_EQ(latest_->granted, false) << caseName(c.type);
        EXPECT_EQ(reports(), std::vector<std::string>{c.report}) << caseName(c.type);
        EXPECT_EQ(reported.back().code, 3001);
        EXPECT_EQ(reported.back().severity, ErrorSeverity::warning);
        EXPECT_EQ(reported.back().domain, ErrorDomain::permissions);
    }
    // The microphone path logs the status it read.
    EXPECT_TRUE(log.contains("PermissionsManager: Current microphone permission status: 2"));
    EXPECT_TRUE(
        log.contains("PermissionsManager: Microphone permission previously denied or "
                     "restricted"));
}

TEST_F(PermissionsManagerTest, TheScreenIsLookedAtAgainThreeQuartersOfASecondLater) {
    devices.screen = false;
    EXPECT_FALSE(request(PermissionType::screenRecording).granted);
    // At 0.7 s the screen has not been looked at again, so there is still no answer.
    loop.advance(seconds(0.7));
    EXPECT_FALSE(latest_->granted);
    devices.screen = true;  // the display came up meanwhile
    // At 0.75 s in total, the second look uses the probe as it is now, so the grant is found.
    loop.advance(seconds(0.05));
    EXPECT_EQ(latest_->granted, true);
    EXPECT_TRUE(reports().empty());
}

TEST_F(PermissionsManagerTest, AnUndecidedMicrophoneIsProbedAgainOffTheMainThread) {
    // The sound server comes up between the first look and the second.
    devices.queueMicrophoneAnswers({Status::notDetermined, Status::authorized});
    // No answer yet: the second look runs off the main thread and answers through the loop.
    EXPECT_FALSE(request(PermissionType::microphone).granted);
    EXPECT_EQ(settled().granted, true);
    EXPECT_TRUE(reports().empty());
    const std::vector<std::string> expected{
        "PermissionsManager: Current microphone permission status: 0",
        "PermissionsManager: Microphone permission not determined - using enhanced TCC "
        "registration",
        "PermissionsManager: Requesting microphone access through official API",
        "PermissionsManager: Microphone access request completed. Granted: true",
        "PermissionsManager: Status after TCC registration: 3",
        "✅ PermissionsManager: TCC registration successful - app should appear in System Settings",
        "PermissionsManager: Enhanced TCC registration completed. Granted: true"};
    // The exact log sequence of the registration path, from the first status to the completion.
    EXPECT_EQ(log.lines(), expected);

    // Still no sound server: refused, and said so.
    log.clear();
    devices.microphone = Status::notDetermined;
    request(PermissionType::microphone);
    // The microphone is undecided on both looks, so the request is refused and reported as denied
    // by the user.
    EXPECT_EQ(settled().granted, false);
    EXPECT_TRUE(
        log.contains("❌ PermissionsManager: TCC registration failed - app still not "
                     "registered"));
    EXPECT_EQ(reports(), std::vector<std::string>{
                             "Microphone permission denied by user / Please enable microphone "
                             "permission in System Settings to use speech detection features."});
}

TEST_F(PermissionsManagerTest, UndecidedCameraAndSpeechAnswerOnTheMainLoop) {
    devices.camera = Status::notDetermined;
    request(PermissionType::camera);
    EXPECT_FALSE(latest_->granted);
    // An undecided camera is refused, and the answer comes through the loop rather than
    // synchronously.
    EXPECT_EQ(settled().granted, false);

    speech.setAuthorizationStatus(SpeechAuthorizationStatus::notDetermined);
    speech.setAnswerToRequest(SpeechAuthorizationStatus::authorized);
    // The scripted speech answer is posted, so it arrives only once the loop runs.
    EXPECT_FALSE(request(PermissionType::speech).granted);  // answered on a later turn
    EXPECT_EQ(settled().granted, true);
    speech.setAuthorizationStatus(SpeechAuthorizationStatus::notDetermined);
    speech.setAnswerToRequest(SpeechAuthorizationStatus::denied);
    request(PermissionType::speech);
    EXPECT_EQ(settled().granted, false);
    EXPECT_EQ(reports(),
              (std::vector<std::string>{
                  "Camera permission denied by user / Please enable camera permission in System "
                  "Settings for eye tracking.",
                  "Speech recognition permission denied by user / Please enable speech "
                  "recognition permission in System Settings to use speech-to-text features."}));
}

TEST_F(PermissionsManagerTest, AnAnswerAfterTheServiceIsGoneIsDropped) {
    auto manager = std::make_unique<PermissionsManager>(
        PermissionServices{devices, speech, settings, errors, loop, pool, defaults, application});
    devices.microphone = Status::notDetermined;
    bool called = false;
    manager->requestPermission(PermissionType::microphone, [&called](bool) { called = true; });
    // The service is destroyed while the microphone probe is still pending.
    manager.reset();
    loop.runUntilIdle();
    // The completion is dropped once the service is gone.
    EXPECT_FALSE(called);
}

TEST_F(PermissionsManagerTest, OnlyTheMicrophoneHasASettingsPaneTheOthersReportAndExplain) {
    EXPECT_TRUE(permissions.openSystemSettings(PermissionType::microphone));
    EXPECT_EQ(settings.opened(), std::vector<SettingsPane>{SettingsPane::soundInput});
    EXPECT_TRUE(reports().empty());

    // With no settings application, the call returns false and the general pane is also tried, so
    // the fake records a second sound-input entry and then general.
    settings.available = false;  // no settings application on this desktop
    EXPECT_FALSE(permissions.openSystemSettings(PermissionType::microphone));
    EXPECT_EQ(settings.opened(),
              (std::vector<SettingsPane>{SettingsPane::soundInput, SettingsPane::soundInput,
                                         SettingsPane::general}));
    for (PermissionType type : allPermissionTypes) {
        if (type != PermissionType::microphone) {
            settings.available = true;
            // Every other type returns false without opening a pane, but each still has manual
            // steps to show.
            EXPECT_FALSE(permissions.openSystemSettings(type)) << caseName(type);
        }
        EXPECT_FALSE(PermissionsManager::manualSteps(type).empty());
    }
    EXPECT_EQ(settings.opened().size(), 3u);  // nothing was started for the others
    // Six reports: the microphone's failure and one for each of the five other types.
    ASSERT_EQ(reported.size(), 6u);
    EXPECT_EQ(reports()[0],
              "Failed to open System Settings for microphone / Please open System "
              "Settings manually and grant the required permissions.");
    EXPECT_EQ(reported[5].message, "Failed to open System Settings for dictation");
    for (const auto& error : reported) EXPECT_EQ(error.code, 3002);
}

TEST_F(PermissionsManagerTest, TheMicrophoneRegistrationOfAGrantedMicrophoneChangesNothing) {
    std::optional<bool> answer;
    permissions.registerMicrophoneWithTCC([&answer](bool granted) { answer = granted; });
    // An already authorized microphone answers true synchronously, and the ten seconds that follow
    // change nothing.
    EXPECT_EQ(answer, true);
    loop.advance(seconds(10));
    EXPECT_TRUE(application.policies.empty());
    EXPECT_EQ(application.relaunches, 0);
    EXPECT_FALSE(defaults.boolValue(PermissionsManager::restartMarkerKey));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"🎤 [MICROPHONE] Starting TCC registration with LSUIElement "
                                        "workaround...",
                                        "🎤 [MICROPHONE] Current authorization status: 3",
                                        "✅ [MICROPHONE] Already authorized"}));
}

TEST_F(PermissionsManagerTest, ADecidedMicrophoneRestartsTheProgramThreeSecondsLater) {
    devices.microphone = Status::notDetermined;
    std::optional<bool> answer;
    permissions.registerMicrophoneWithTCC([&answer](bool granted) { answer = granted; });
    // An undecided microphone makes the application regular and activates it right away.
    EXPECT_EQ(application.policies, std::vector<ActivationPolicy>{ActivationPolicy::regular});
    EXPECT_EQ(application.activations, 1);
    devices.microphone = Status::denied;  // the server answers now, without a microphone
    loop.advance(seconds(1.4));
    EXPECT_FALSE(answer);
    loop.advance(seconds(0.1));
    // The answer comes at 1.5 s, from the status read then.
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(defaults.boolValue(PermissionsManager::restartMarkerKey));
    EXPECT_TRUE(
        log.contains("🎤 [MICROPHONE] TCC registration complete. Status: 2, Granted: false"));
    loop.advance(seconds(2.9));
    EXPECT_EQ(application.relaunches, 0);
    loop.advance(seconds(0.1));
    // The relaunch follows 3 s after the answer, which is 4.5 s from the start.
    EXPECT_EQ(application.relaunches, 1);
    EXPECT_TRUE(
        log.contains("🔄 [RESTART] Executing restart script and terminating current "
                     "instance..."));

    // The next launch finds the marker, removes it and goes back to the tray.
    log.clear();
    devices.microphone = Status::authorized;
    permissions.completePostRestartCheck();
    // The post-restart check removes the marker and returns the application to the accessory
    // policy.
    EXPECT_FALSE(defaults.contains(PermissionsManager::restartMarkerKey));
    EXPECT_EQ(application.policies.back(), ActivationPolicy::accessory);
    EXPECT_TRUE(log.contains("🎤 [TCC-CHECK] Current microphone status: 3 (GRANTED)"));
    EXPECT_EQ(log.lines().size(), 5u);
    // And the launch after it does nothing here.
    log.clear();
    // With the marker gone, a second check logs nothing and sets no policy.
    permissions.completePostRestartCheck();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(application.policies.size(), 2u);
}

TEST_F(PermissionsManagerTest, AMicrophoneStillUndecidedLeavesTheApplicationRegularAndRunning) {
    devices.microphone = Status::notDetermined;
    std::optional<bool> answer;
    permissions.registerMicrophoneWithTCC([&answer](bool granted) { answer = granted; });
    loop.advance(seconds(10));
    // Still undecided after ten seconds, so the answer is false with no marker and no relaunch.
    // The regular policy set at the start stays.
    EXPECT_EQ(answer, false);
    EXPECT_EQ(application.relaunches, 0);
    EXPECT_FALSE(defaults.contains(PermissionsManager::restartMarkerKey));
    EXPECT_EQ(application.policies, std::vector<ActivationPolicy>{ActivationPolicy::regular});
    EXPECT_TRUE(
        log.contains("❌ [WORKAROUND] App will remain visible in dock for manual "
                     "permission setting"));
    EXPECT_TRUE(reports().empty());
}

TEST_F(PermissionsManagerTest, ARefusedOrRestrictedMicrophoneIsReportedWithoutAsking) {
    struct Case {
        Status status;
        std::string line;
        std::string report;
    };
    const std::vector<Case> cases{
        {Status::denied, "⚠️ [MICROPHONE] Previously denied",
         "Microphone permission previously denied / Please enable microphone permission in "
         "System Settings to use speech detection features."},
        {Status::restricted, "⚠️ [MICROPHONE] Restricted",
         "Microphone permission restricted / Microphone access is restricted by system policy."},
    };
    for (const Case& c : cases) {
        reported.clear();
        devices.microphone = c.status;
        std::optional<bool> answer;
        permissions.registerMicrophoneWithTCC([&answer](bool granted) { answer = granted; });
        // A denied or restricted microphone answers false synchronously and reports, without
        // changing the activation policy.
        EXPECT_EQ(answer, false);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(reports(), std::vector<std::string>{c.report});
    }
    EXPECT_TRUE(application.policies.empty());
}

}  // namespace
}  // namespace velko
