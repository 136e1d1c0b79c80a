#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ErrorManager.h"
#include "permissions/OverlayWindowControl.h"
#include "permissions/PermissionSetupCoordinator.h"
#include "permissions/PermissionsManager.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "platform/permissions/TestDeviceAccess.h"
#include "platform/speech/ScriptedSpeechRecognizer.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

namespace velko::test {

// The application as the permissions service sees it: records what it was asked to do.
class RecordingApplication final : public ApplicationControl {
public:
    void setActivationPolicy(ActivationPolicy policy) override { policies.push_back(policy); }
    void activate() override { ++activations; }
    void terminateAndRelaunch() override { ++relaunches; }

    std::vector<ActivationPolicy> policies;
    int activations = 0;
    int relaunches = 0;
};

// An overlay that exists (or can be made to fail) and records its state changes.
class RecordingOverlay final : public OverlayWindowControl {
public:
    bool hasOverlayWindow() const override { return exists; }
    void showOverlay() override {
        ++shows;
        exists = canCreate;
    }
    void setOverlayInteractive(bool value) override { interactive.push_back(value); }
    void ensureWindowsOnTop() override { ++raises; }

    bool exists = true;
    bool canCreate = true;
    int shows = 0;
    int raises = 0;
    std::vector<bool> interactive;
};

// The permissions service and the walk on a virtual clock, with probes the test sets. The pool
// is the fixture's own and goes first, so no probe outlives the fakes it reads.
class PermissionsFixture : public ::testing::Test {
protected:
    PermissionsFixture() {
        auto english = std::make_shared<ScriptedSpeechRecognizer>("en-US", true);
        speech.add(english);
        errors.onErrorOccurred = [this](const VelkoError& error) { reported.push_back(error); };
    }

    // The reports to the error manager so far, as "message / suggestion", oldest first.
    std::vector<std::string> reports() const {
        std::vector<std::string> lines;
        for (const auto& error : reported) {
            lines.push_back(error.message + " / " + error.recoverySuggestion.value_or("-"));
        }
        return lines;
    }

    std::vector<VelkoError> reported;

    ManualMainLoop loop;
    LogCapture log;
    TemporaryFolder folder;
    NotificationCenter notifications;
    ErrorManager errors{loop};
    TestDeviceAccess devices;
    ScriptedSpeechRecognizerProvider speech;
    TestSystemSettings settings;
    UserDefaults defaults{folder.path() / "settings.json", loop.clock()};
    RecordingApplication application;
    RecordingOverlay overlay;
    TaskPool pool{4};
    PermissionsManager permissions{
        {devices, speech, settings, errors, loop, pool, defaults, application}};
};

}  // namespace velko::test
