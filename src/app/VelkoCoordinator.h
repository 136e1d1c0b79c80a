#pragma once

#include <exception>
#include <string>

#include "gaze/EyeTracker.h"
#include "link/DataPipelineControl.h"
#include "link/StreamingCredentials.h"
#include "link/SystemTips.h"
#include "model/StubServer.h"
#include "permissions/PermissionsManager.h"
#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/Subject.h"
#include "platform/UserDefaults.h"

namespace velko {

// The life-cycle state of the data pipeline as the coordinator drives it. States compare by
// their case alone: two errors are equal whatever they carry.
class SystemState {
public:
    enum class Case {
        error,
        initializing,
        requiresPermissions,
        ready,
        running,
        paused,
        stopped,
        connectionLost,
        reconnecting
    };

    // Implicit, so that a plain case reads as a state: `state == SystemState::Case::running`.
    SystemState(Case kind) : kind_(kind) {}
    static SystemState failure(std::exception_ptr error) {
        SystemState state(Case::error);
        state.error_ = std::move(error);
        return state;
    }

    Case kind() const { return kind_; }
    // What went wrong, in the error state; null otherwise.
    const std::exception_ptr& error() const { return error_; }

    bool operator==(const SystemState& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
    std::exception_ptr error_;
};

// What the coordinator works with.
struct CoordinatorServices {
    DataPipelineControl& dataPipeline;
    SystemTips& responseHandler;  // says what the coordinator did, as system tips
    StubServer& stubServer;       // the server link's stub, whose timer the settings share
    PermissionsManager& permissions;
    // The application's holder of the eye tracker; null where the coordinator runs outside the
    // application, and then it leaves eye tracking alone.
    EyeTrackerHost* application;
    UserDefaults& defaults;
    MainLoop& loop;
    StreamingCredentials& credentials;  // the streaming server's token, in the key store
};

// Drives the data pipeline of the server link through its life cycle (initialise, start, pause,
// stop, restart), checks the permissions it needs, switches eye tracking and the stub server, and
// mirrors four settings. Nothing creates one yet: the launch starts the services directly.
//
// Main thread only. The delayed part of restart() and the switch-off after a refused camera are
// the coordinator's own: they end with it.
class VelkoCoordinator {
public:
    // Takes the four settings' current values (the token as soon as the key store answers);
    // starts nothing.
    explicit VelkoCoordinator(CoordinatorServices services);
    VelkoCoordinator(const VelkoCoordinator&) = delete;
    VelkoCoordinator& operator=(const VelkoCoordinator&) = delete;

    const Published<SystemState>& systemState() const { return systemState_; }
    const Published<bool>& useEyeTracking() const { return useEyeTracking_; }
    const Published<std::string>& serverURL() const { return serverURL_; }
    const Published<std::string>& apiKey() const { return apiKey_; }
    const Published<bool>& useStubServer() const { return useStubServer_; }

    // Each setter publishes the value, stores it under its settings key ("UseEyeTracking",
    // "ServerURL", "UseStubServer") or, for the token, in the key store, then applies it.
    void setUseEyeTracking(bool value);
    void setServerURL(std::string value);
    void setApiKey(std::string value);
    void setUseStubServer(bool value);

    // Told before each change of any property.
    const Signal& objectWillChange() const { return objectWillChange_; }

    void initialize();
    void start();
    void stop();
    void pause();
    // Stops the pipeline now and, half a second later, initialises again, starting once more when
    // it was running.
    void restart();
    bool checkRequiredPermissions();
    void updateEyeTracking();
    void enableEyeTracking();
    void updateStubServer();

private:
    template <class T>
    void change(Published<T>& property, T value) {
        objectWillChange_.send();
        property.set(std::move(value));
    }
    void setSystemState(SystemState state) { change(systemState_, std::move(state)); }
    void tip(const std::string& text, TipModel::TipType type);

    CoordinatorServices services_;
    Signal objectWillChange_;
    Published<SystemState> systemState_;
    Published<bool> useEyeTracking_;
    Published<std::string> serverURL_;
    Published<std::string> apiKey_;
    Published<bool> useStubServer_;
    DelayedCalls delayed_;
    Lifetime lifetime_;
};

}  // namespace velko
