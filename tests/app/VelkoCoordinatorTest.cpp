/*
 * Tests the coordinator's life cycle, permission gate, delayed restart, stub-server timer, stored
 * settings and eye-tracking handling. The pipeline, tips, stub server, eye tracker and application
 * are recording doubles, while a real permissions manager reads scripted device access. Each test
 * builds a coordinator with make, drives it, and then inspects the recorded calls, shown tips,
 * stored defaults, log lines and pending timers. Timing is checked by advancing the loop's virtual
 * clock, and work sent to the task pool is awaited with runUntil.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Json.h"

#include "app/VelkoCoordinator.h"
#include "platform/MemoryKeychain.h"
#include "platform/permissions/TestDeviceAccess.h"
#include "platform/speech/ScriptedSpeechRecognizer.h"
#include "support/TestEnvironment.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using Status = CaptureAuthorizationStatus;
using Type = TipModel::TipType;

// The data pipeline's life cycle as the coordinator drives it: "start", "stop", "pause".
class PipelineRecorder final : public DataPipelineControl {
public:
    // Each call appends its name, so the order of pipeline calls can be compared as a whole.
    void start() override { calls.emplace_back("start"); }
    void stop() override { calls.emplace_back("stop"); }
    void pause() override { calls.emplace_back("pause"); }

    std::vector<std::string> calls;
};

class TipRecorder final : public SystemTips {
public:
    void showSystemTip(const std::string& text, TipModel::TipType type) override {
        tips.push_back({text, type});
    }

    struct Shown {
        std::string text;
        Type type;
        // The defaulted equality lets EXPECT_EQ compare whole vectors of shown tips.
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> tips;
};

class StubResponseCounter final : public StubServer {
public:
    // Counts calls only; the tests check the count against elapsed virtual time.
    void sendStubResponse() override { ++responses; }
    int responses = 0;
};

// Records each stop with the setting as it stood then.
class TrackerDouble final : public EyeTracker {
public:
    explicit TrackerDouble(UserDefaults& defaults) : defaults_(defaults) {}
    void startTracking() override {}
    void startCalibration() override {}
    // Reads the stored setting at the moment of the stop, which shows whether the coordinator
    // wrote the setting before stopping the tracker.
    void stopTracking() override { settingAtStop.push_back(defaults_.boolValue("UseEyeTracking")); }

    std::vector<bool> settingAtStop;

private:
    UserDefaults& defaults_;
};

class TrackerHolder final : public EyeTrackerHost {
public:
    // Returns null until a test sets tracker, which models an application that has no tracker yet.
    EyeTracker* eyeTracker() override { return tracker; }
    EyeTracker* tracker = nullptr;
};

class QuietApplication final : public ApplicationControl {
public:
    void setActivationPolicy(ActivationPolicy) override {}
    void activate() override {}
    void terminateAndRelaunch() override {}
};

// A coordinator over the real permissions service, with probes the test sets and every other
// service recorded. The pool is the fixture's own and goes first, so no probe outlives the fakes.
class CoordinatorTest : public ::testing::Test {
protected:
    // Replaces any earlier coordinator; passing a null host builds one that has no application
    // tracker host at all.
    VelkoCoordinator& make(EyeTrackerHost* host) {
        made = std::make_unique<VelkoCoordinator>(CoordinatorServices{
            pipeline, tips, stub, permissions, host, env.defaults, env.loop, credentials});
        return *made;
    }
    VelkoCoordinator& make() { return make(&holder); }

    // Reads the current state directly, so it can be used inside observers as well as after calls.
    SystemState::Case state() const { return made->systemState().get().kind(); }

    test::TestEnvironment env;
    ErrorManager errors{env.loop};
    TestDeviceAccess devices;
    ScriptedSpeechRecognizerProvider speech;
    TestSystemSettings settings;
    QuietApplication application;
    PipelineRecorder pipeline;
    TipRecorder tips;
    StubResponseCounter stub;
    TrackerDouble tracker{env.defaults};
    TrackerHolder holder;
    // Members are destroyed in reverse order, so the pool goes before every double declared above
    // it, while the credentials and permissions declared below it go earlier still.
    TaskPool pool{2};
    MemoryKeychain keychain;
    KeychainManager keys{keychain};
    StreamingCredentials credentials{keys, env.defaults, pool, env.loop};
    PermissionsManager permissions{
        {devices, speech, settings, errors, env.loop, pool, env.defaults, application}};
    std::unique_ptr<VelkoCoordinator> made;
};

using C = SystemState::Case;

TEST_F(CoordinatorTest, TheLifeCycleDrivesThePipelineAndSaysWhatItDid) {
    auto& coordinator = make();
    std::vector<C> published;
    std::vector<C> beforeEachChange;
    // dropFirst skips the value the stream starts with, so published holds only what the steps
    // cause.
    auto states = coordinator.systemState().stream().dropFirst().subscribe(
        [&](const SystemState& s) { published.push_back(s.kind()); });
    auto willChange = coordinator.objectWillChange().subscribe(
        [&](const auto&) { beforeEachChange.push_back(state()); });

    // clang-format off
    struct Step { void (VelkoCoordinator::*operation)(); C after; const char* call; };
    const std::vector<Step> steps{
        {&VelkoCoordinator::start,      C::initializing, nullptr},  // not ready yet
        {&VelkoCoordinator::initialize, C::ready,        nullptr},
        {&VelkoCoordinator::stop,       C::ready,        nullptr},  // only a running one stops
        {&VelkoCoordinator::start,      C::running,      "start"},
        {&VelkoCoordinator::start,      C::running,      nullptr},
        {&VelkoCoordinator::pause,      C::paused,       "pause"},
        {&VelkoCoordinator::start,      C::paused,       nullptr},  // start does not resume
        {&VelkoCoordinator::stop,       C::paused,       nullptr},
        {&VelkoCoordinator::initialize, C::ready,        nullptr},
        {&VelkoCoordinator::start,      C::running,      "start"},
        {&VelkoCoordinator::stop,       C::stopped,      "stop"},
        {&VelkoCoordinator::pause,      C::stopped,      nullptr},
        {&VelkoCoordinator::start,      C::running,      "start"},
    };
    // clang-format on
    std::vector<std::string> expectedCalls;
    for (const auto& step : steps) {
        (coordinator.*step.operation)();
        EXPECT_EQ(state(), step.after);
        // Expected pipeline calls accumulate, so each step must add exactly its own call and
        // nothing more.
        if (step.call) expectedCalls.emplace_back(step.call);
        EXPECT_EQ(pipeline.calls, expectedCalls);
    }

    // start shows the analyzing tip, pause shows "temporarily paused" and stop shows "analytics
    // paused"; steps with no effect show nothing.
    const TipRecorder::Shown analyzing{"Velko is now analyzing your meeting", Type::suggestion};
    EXPECT_EQ(tips.tips,
              (std::vector<TipRecorder::Shown>{analyzing,
                                               {"Velko temporarily paused", Type::suggestion},
                                               analyzing,
                                               {"Velko analytics paused", Type::suggestion},
                                               analyzing}));
    // Initialising publishes initializing and then ready, and the first start publishes
    // initializing again although the state is unchanged. Steps with no effect publish nothing,
    // which leaves 9 values for 13 steps.
    EXPECT_EQ(published,
              (std::vector<C>{C::initializing, C::ready, C::running, C::paused, C::initializing,
                              C::ready, C::running, C::stopped, C::running}));
    // Observers hear of each change before it is made.
    EXPECT_EQ(beforeEachChange,
              (std::vector<C>{C::initializing, C::initializing, C::ready, C::running, C::paused,
                              C::initializing, C::ready, C::running, C::stopped}));
}

TEST_F(CoordinatorTest, AnyMissingPermissionHoldsTheStartWithAWarning) {
    // clang-format off
    struct Case {
        const char* name;
        bool screen, input;
        Status microphone, camera;
        bool eyeTracking;
        C after;
    };
    // A microphone still undetermined counts as missing, while the camera matters only when eye
    // tracking is switched on.
    const std::vector<Case> cases{
        {"all granted",                  true,  true,  Status::authorized,    Status::authorized, false, C::ready},
        {"no screen",                    false, true,  Status::authorized,    Status::authorized, false, C::requiresPermissions},
        {"no synthetic input",           true,  false, Status::authorized,    Status::authorized, false, C::requiresPermissions},
        {"microphone denied",            true,  true,  Status::denied,        Status::authorized, false, C::requiresPermissions},
        {"no sound server",              true,  true,  Status::notDetermined, Status::authorized, false, C::requiresPermissions},
        {"no camera, no eye tracking",   true,  true,  Status::authorized,    Status::denied,     false, C::ready},
        {"no camera, eye tracking on",   true,  true,  Status::authorized,    Status::denied,     true,  C::requiresPermissions},
        {"camera, eye tracking on",      true,  true,  Status::authorized,    Status::authorized, true,  C::ready},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Device answers and the setting are set before make, so the new coordinator and the
        // permissions manager see them from the start.
        devices.screen = c.screen;
        devices.input = c.input;
        devices.microphone = c.microphone;
        devices.camera = c.camera;
        env.defaults.set("UseEyeTracking", c.eyeTracking);
        pipeline.calls.clear();
        tips.tips.clear();

        auto& coordinator = make();
        // The direct check must agree with what initialize then decides.
        EXPECT_EQ(coordinator.checkRequiredPermissions(), c.after == C::ready);
        coordinator.initialize();
        EXPECT_EQ(state(), c.after);
        coordinator.start();
        if (c.after == C::ready) {
            EXPECT_EQ(state(), C::running);
            EXPECT_EQ(pipeline.calls, std::vector<std::string>{"start"});
        } else {
            EXPECT_EQ(state(), C::requiresPermissions);
            EXPECT_TRUE(pipeline.calls.empty());
            ASSERT_EQ(tips.tips.size(), 1u);
            EXPECT_EQ(tips.tips[0],
                      (TipRecorder::Shown{"Velko requires permissions to function. Please grant "
                                          "the necessary permissions in settings.",
                                          Type::warning}));
        }
    }
}

TEST_F(CoordinatorTest, RestartStopsAtOnceAndStartsAgainHalfASecondLaterOnlyIfItWasRunning) {
    auto& coordinator = make();
    coordinator.initialize();
    coordinator.start();
    // Cleared so that only the calls made by the restart are compared.
    pipeline.calls.clear();

    coordinator.restart();
    EXPECT_EQ(pipeline.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(state(), C::running);  // nothing changes before the re-initialisation
    // The start is due at exactly 500 ms: at 499 ms it has not happened, and one more millisecond
    // triggers it.
    env.loop.advance(499ms);
    EXPECT_EQ(pipeline.calls.size(), 1u);
    env.loop.advance(1ms);
    EXPECT_EQ(pipeline.calls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(state(), C::running);

    coordinator.stop();
    pipeline.calls.clear();
    // Stopped before the restart, so after the delay the state is ready and no start is made.
    coordinator.restart();  // from stopped: the pipeline is stopped again, then only initialised
    env.loop.advance(1s);
    EXPECT_EQ(pipeline.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(state(), C::ready);

    // Permissions lost meanwhile: the re-initialisation finds them missing and start explains.
    coordinator.start();
    // Input access is withdrawn while running, so the re-initialisation inside the restart fails
    // and start shows the permissions warning.
    devices.input = false;
    tips.tips.clear();
    coordinator.restart();
    env.loop.advance(1s);
    EXPECT_EQ(state(), C::requiresPermissions);
    ASSERT_EQ(tips.tips.size(), 1u);
    EXPECT_EQ(tips.tips[0].type, Type::warning);
}

TEST_F(CoordinatorTest, ARestartStillPendingEndsWithTheCoordinator) {
    make().restart();
    // Destroying the coordinator with the restart still pending must cancel its timer: the start
    // never happens and no timer is left.
    made.reset();
    env.loop.advance(1s);
    EXPECT_EQ(pipeline.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(env.loop.pendingTimerCount(), 0u);
}

TEST_F(CoordinatorTest, TheStubServerRunsOneTimerWhileSwitchedOn) {
    auto& coordinator = make();
    coordinator.setUseStubServer(true);
    // Switching on twice must not add a second timer: 3 s later there are 3 responses, one per
    // second.
    coordinator.setUseStubServer(true);
    EXPECT_TRUE(env.defaults.boolValue("UseStubServer"));
    env.loop.advance(3s);
    EXPECT_EQ(stub.responses, 3);

    // 2 s later the total is 5, not 7, so initialising replaced the timer instead of adding one.
    coordinator.initialize();  // switched on: initialising starts it again, still once
    env.loop.advance(2s);
    EXPECT_EQ(stub.responses, 5);

    coordinator.setUseStubServer(false);
    EXPECT_FALSE(env.defaults.boolValue("UseStubServer"));
    env.loop.advance(3s);
    EXPECT_EQ(stub.responses, 5);
    // Switching off cancels the timer entirely rather than leaving it to tick with no effect.
    EXPECT_EQ(env.loop.pendingTimerCount(), 0u);

    coordinator.initialize();  // switched off: initialising leaves it off
    env.loop.advance(2s);
    EXPECT_EQ(stub.responses, 5);
}

TEST_F(CoordinatorTest, SettingsStartFromTheStoreAndAreWrittenBack) {
    // Stored before make, so the coordinator's values are read from the store when it is built.
    env.defaults.set("ServerURL", "wss://stream.example.invalid");
    env.defaults.set("UseStubServer", true);
    auto& coordinator = make();
    EXPECT_EQ(coordinator.serverURL().get(), "wss://stream.example.invalid");
    EXPECT_EQ(coordinator.apiKey().get(), "");
    EXPECT_TRUE(coordinator.useStubServer().get());
    EXPECT_FALSE(coordinator.useEyeTracking().get());
    EXPECT_EQ(state(), C::initializing);
    EXPECT_EQ(env.loop.pendingTimerCount(), 0u);  // creating one switches nothing on

    int changes = 0;
    auto willChange = coordinator.objectWillChange().subscribe([&](const auto&) { ++changes; });
    coordinator.setServerURL("wss://other.example.invalid");
    coordinator.setApiKey("key-123");
    EXPECT_EQ(env.defaults.stringValue("ServerURL"), "wss://other.example.invalid");
    EXPECT_EQ(coordinator.apiKey().get(), "key-123");
    // One will-change notification per setter.
    EXPECT_EQ(changes, 2);
    // The token goes to the key store, never to the plain settings.
    ASSERT_TRUE(env.loop.runUntil(
        [&] { return keychain.password("com.tavrin.streaming.token", "") == "key-123"; }));
    EXPECT_FALSE(env.defaults.stringValue("ApiKey"));
}

TEST_F(CoordinatorTest, ATokenLeftInTheSettingsMovesToTheKeyStore) {
    // A token stored in plain settings before start-up is moved: it is read into apiKey, written
    // to the key store, removed from the settings and never logged.
    env.defaults.set("ApiKey", "old-token-5k");
    auto& coordinator = make();
    ASSERT_TRUE(env.loop.runUntil([&] { return coordinator.apiKey().get() == "old-token-5k"; }));
    EXPECT_EQ(keychain.password("com.tavrin.streaming.token", ""), "old-token-5k");
    EXPECT_FALSE(env.defaults.stringValue("ApiKey"));
    EXPECT_FALSE(env.log.contains("old-token-5k"));
}

TEST_F(CoordinatorTest, EyeTrackingWithTheCameraAuthorizedOnlySaysItIsDisabled) {
    auto& coordinator = make();
    env.log.clear();
    // With camera access granted, switching on only stores the setting and logs that eye tracking
    // is disabled; no tip is shown.
    coordinator.setUseEyeTracking(true);
    EXPECT_TRUE(env.defaults.boolValue("UseEyeTracking"));
    EXPECT_EQ(env.log.lines(),
              std::vector<std::string>{"AppDelegate: Eye tracking is temporarily disabled"});
    EXPECT_TRUE(tips.tips.empty());
}

TEST_F(CoordinatorTest, ARefusedCameraTurnsEyeTrackingOffAndStopsTheTracker) {
    holder.tracker = &tracker;
    devices.camera = Status::denied;
    auto& coordinator = make();
    coordinator.setUseEyeTracking(true);

    // The warning comes at once; the setting goes off on the next turn of the loop.
    EXPECT_EQ(
        tips.tips,
        (std::vector<TipRecorder::Shown>{
            {"Eye tracking requires camera permission. Disabling eye tracking.", Type::warning}}));
    // Still on straight after the call; the switch-off happens when the loop next runs.
    EXPECT_TRUE(coordinator.useEyeTracking().get());
    env.loop.runUntilIdle();
    EXPECT_FALSE(coordinator.useEyeTracking().get());
    EXPECT_FALSE(env.defaults.boolValue("UseEyeTracking"));
    // The setting was stored before the tracker was stopped.
    EXPECT_EQ(tracker.settingAtStop, std::vector<bool>{false});
    EXPECT_EQ(env.log.count("AppDelegate: Stopping Eye Tracker."), 1u);
    EXPECT_TRUE(env.log.contains("Camera permission previously denied"));
}

TEST_F(CoordinatorTest, SwitchingEyeTrackingOffStopsOnlyATrackerThatExists) {
    auto& coordinator = make();
    // With no tracker in the host, switching off logs nothing and stops nothing.
    coordinator.setUseEyeTracking(false);
    EXPECT_FALSE(env.log.contains("Stopping Eye Tracker"));

    holder.tracker = &tracker;
    coordinator.setUseEyeTracking(false);
    EXPECT_EQ(tracker.settingAtStop, std::vector<bool>{false});
    EXPECT_EQ(env.log.count("AppDelegate: Stopping Eye Tracker."), 1u);
}

TEST_F(CoordinatorTest, OutsideTheApplicationEyeTrackingIsLeftAlone) {
    devices.camera = Status::denied;
    // A null host means no tracker host exists, so the setting is stored but no camera check, tip
    // or log follows in either direction.
    auto& coordinator = make(nullptr);
    env.log.clear();
    coordinator.setUseEyeTracking(true);
    env.loop.runUntilIdle();
    EXPECT_TRUE(coordinator.useEyeTracking().get());  // nothing was asked, nothing switched off
    EXPECT_TRUE(tips.tips.empty());
    EXPECT_TRUE(env.log.lines().empty());
    coordinator.setUseEyeTracking(false);
    EXPECT_TRUE(env.log.lines().empty());
}

TEST_F(CoordinatorTest, ACameraAnswerAfterTheCoordinatorIsGoneChangesNothing) {
    // An undetermined camera makes the coordinator ask, and the answer comes back later through
    // the pool.
    devices.camera = Status::notDetermined;
    make().setUseEyeTracking(true);
    made.reset();
    // 200 ms of real time lets the probe answer after the coordinator is gone; that answer must
    // not show a tip or switch the setting off.
    env.loop.runUntil([] { return false; }, 200ms);  // the probe's answer reaches the loop
    EXPECT_TRUE(tips.tips.empty());
    EXPECT_TRUE(env.defaults.boolValue("UseEyeTracking"));
}

}  // namespace
}  // namespace velko
