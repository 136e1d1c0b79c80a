/*
 * Every property change goes through change(), which sends objectWillChange before the published
 * value is set, so observers always hear of a change ahead of it. The setters then store the value
 * and apply it. The life-cycle calls check systemState first, act on the data pipeline, set the
 * new state and report it as a tip. Answers that come later, from the key store and the camera
 * request, are wrapped by lifetime_, and deferred steps run through delayed_.
 */
#include "app/VelkoCoordinator.h"

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "platform/Log.h"

namespace velko {

using StateCase = SystemState::Case;

// Each setting starts from its stored value; the token starts from what the key store holds at
// once, or empty when it holds none.
VelkoCoordinator::VelkoCoordinator(CoordinatorServices services)
    : services_(services),
      objectWillChange_(services.loop),
      systemState_(StateCase::initializing, services.loop),
      useEyeTracking_(services.defaults.get(settings::useEyeTracking), services.loop),
      serverURL_(services.defaults.get(settings::serverURL), services.loop),
      apiKey_(services.credentials.token().value_or(""), services.loop),
      useStubServer_(services.defaults.get(settings::useStubServer), services.loop),
      delayed_(services.loop) {
    // The key store's answer replaces the token only when it differs, so an unchanged token sends
    // no objectWillChange; an absent one counts as empty.
    services.credentials.load(lifetime_.guard([this](const std::optional<std::string>& token) {
        if (token.value_or("") != apiKey_.get()) change(apiKey_, token.value_or(""));
    }));
}

void VelkoCoordinator::setUseEyeTracking(bool value) {
    change(useEyeTracking_, value);
    services_.defaults.set(settings::useEyeTracking, value);
    updateEyeTracking();
}

void VelkoCoordinator::setServerURL(std::string value) {
    change(serverURL_, value);
    services_.defaults.set(settings::serverURL, value);
}

// The token never goes to the plain settings: anyone who reads the file would have it.
void VelkoCoordinator::setApiKey(std::string value) {
    // change takes its own copy, so moving value into the key store afterwards leaves apiKey_
    // intact.
    change(apiKey_, value);
    services_.credentials.save(std::move(value));
}

void VelkoCoordinator::setUseStubServer(bool value) {
    change(useStubServer_, value);
    services_.defaults.set(settings::useStubServer, value);
    updateStubServer();
}

void VelkoCoordinator::initialize() {
    // Set first even when the state is already initializing, so a re-initialisation from restart
    // is announced; a missing permission ends here with eye tracking and the stub server
    // untouched.
    setSystemState(StateCase::initializing);
    if (!checkRequiredPermissions()) {
        setSystemState(StateCase::requiresPermissions);
        return;
    }
    if (useEyeTracking_.get()) enableEyeTracking();
    // This only switches the stub timer on; turning it off is left to updateStubServer.
    if (useStubServer_.get()) services_.stubServer.switchTimer(true, services_.loop);
    setSystemState(StateCase::ready);
}

void VelkoCoordinator::start() {
    // Only ready and stopped start the pipeline; paused, running, error and the other states leave
    // it as it is, and only requiresPermissions says why.
    switch (systemState_.get().kind()) {
        case StateCase::ready:
        case StateCase::stopped:
            services_.dataPipeline.start();
            setSystemState(StateCase::running);
            tip("Velko is now analyzing your meeting", TipModel::TipType::suggestion);
            return;
        case StateCase::requiresPermissions:
            tip("Velko requires permissions to function. Please grant the necessary permissions "
                "in settings.",
                TipModel::TipType::warning);
            return;
        default: return;
    }
}

void VelkoCoordinator::stop() {
    // Only a running pipeline is stopped; from paused this returns and the pipeline is not told to
    // stop.
    if (systemState_.get() != StateCase::running) return;
    services_.dataPipeline.stop();
    setSystemState(StateCase::stopped);
    tip("Velko analytics paused", TipModel::TipType::suggestion);
}

void VelkoCoordinator::pause() {
    if (systemState_.get() != StateCase::running) return;
    services_.dataPipeline.pause();
    setSystemState(StateCase::paused);
    tip("Velko temporarily paused", TipModel::TipType::suggestion);
}

// The state stays as it was until the re-initialisation: observers see no stopped state between.
void VelkoCoordinator::restart() {
    // Read before the stop, because the delayed call only sees the state after initialize has set
    // it to ready; a paused pipeline is initialised again but not started.
    const bool wasRunning = systemState_.get() == StateCase::running;
    services_.dataPipeline.stop();
    delayed_.after(seconds(0.5), [this, wasRunning] {
        initialize();
        if (wasRunning) start();
    });
}

// The camera counts only while eye tracking is on, and is then always probed.
bool VelkoCoordinator::checkRequiredPermissions() {
    auto& permissions = services_.permissions;
    bool granted = permissions.checkPermission(PermissionType::accessibility) &&
                   permissions.checkPermission(PermissionType::screenRecording) &&
                   permissions.checkPermission(PermissionType::microphone);
    if (useEyeTracking_.get()) {
        const bool camera = permissions.checkPermission(PermissionType::camera);
        granted = granted && camera;
    }
    return granted;
}

void VelkoCoordinator::updateEyeTracking() {
    if (useEyeTracking_.get()) {
        enableEyeTracking();
        return;
    }
    // With no application or no tracker, switching off does nothing.
    EyeTracker* tracker = services_.application ? services_.application->eyeTracker() : nullptr;
    if (!tracker) return;
    Log::print("AppDelegate: Stopping Eye Tracker.");
    tracker->stopTracking();
}

// Eye tracking is switched off for now: a granted camera starts no tracker. A refused one turns
// the setting off again, and says so.
void VelkoCoordinator::enableEyeTracking() {
    if (!services_.application) return;
    auto& permissions = services_.permissions;
    if (permissions.checkPermission(PermissionType::camera)) {
        Log::print("AppDelegate: Eye tracking is temporarily disabled");
        return;
    }
    permissions.requestPermission(PermissionType::camera, lifetime_.guard([this](bool granted) {
        if (granted) {
            Log::print("AppDelegate: Eye tracking is temporarily disabled");
            return;
        }
        // The setting is turned off on a later turn of the loop, after this callback returns; that
        // call stores false and runs updateEyeTracking, which stops any tracker.
        delayed_.after(Duration::zero(), [this] { setUseEyeTracking(false); });
        tip("Eye tracking requires camera permission. Disabling eye tracking.",
            TipModel::TipType::warning);
    }));
}

void VelkoCoordinator::updateStubServer() {
    // Unlike initialize, this follows the setting both ways, turning the timer off as well as on.
    services_.stubServer.switchTimer(useStubServer_.get(), services_.loop);
}

void VelkoCoordinator::tip(const std::string& text, TipModel::TipType type) {
    services_.responseHandler.showSystemTip(text, type);
}

}  // namespace velko
