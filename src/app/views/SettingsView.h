#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>

#include "accounts/KeychainManager.h"
#include "app/SettingsModel.h"
#include "model/StubServer.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"

namespace velko {

// The settings window's page: "Audio Capture" (which audio Velko listens to, the
// "UseRemoteAudio" setting, read by the microphone monitor at its next start) and
// "Troubleshooting" (debug mode through the page's own settings model, and a permission
// check). The page scrolls; it is never smaller than 600 x 600 nor larger than 800 x 900.
// Main thread only.
class SettingsView final : public QWidget {
public:
    struct Dependencies {
        UserDefaults& defaults;
        KeychainManager& keychain;
        StubServer* stubServer;  // null where no server link runs
        MainLoop& loop;
        TaskPool& pool;  // reads and writes the key store
        // The status menu's permission check; without one the button does nothing.
        std::function<void()> checkPermissions;
    };

    static constexpr QSize minimumPageSize{600, 600};
    static constexpr QSize idealPageSize{700, 800};
    static constexpr QSize maximumPageSize{800, 900};
    // What each audio choice means here. Listening always takes the meeting application's audio
    // from PulseAudio beside the microphone, and the remote-party choice only changes how the
    // microphone monitor looks for a loopback device: neither needs a driver installed.
    static constexpr const char* standardAudioNote =
        "✅ Normal volume control. Captures the meeting application's audio and your microphone.";
    static constexpr const char* remoteAudioNote =
        "✅ No extra driver needed. Captures the meeting application's audio and your microphone.";

    // Creates the page's settings model, which loads (and normalises) the settings.
    explicit SettingsView(Dependencies dependencies, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsModel& settings() { return *settings_; }
    QScrollArea& scrollArea() const { return *scroll_; }
    QCheckBox& standardAudioToggle() const { return *standardAudio_; }
    QCheckBox& remoteAudioToggle() const { return *remoteAudio_; }
    QLabel& audioNote() const { return *audioNote_; }
    QCheckBox& debugModeToggle() const { return *debugMode_; }
    QPushButton& checkPermissionsButton() const { return *checkPermissions_; }
    QWidget& debugButtons() const { return *debugButtons_; }
    QPushButton& testRemovedButton() const { return *testRemoved_; }
    QPushButton& contextTestRemovedButton() const { return *contextTestRemoved_; }

    QSize sizeHint() const override { return idealPageSize; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void makeAudioControls(QWidget* parent);
    void makeTroubleshootingControls(QWidget* parent);
    void setRemoteAudio(bool remote);
    void showAudioSetting();

    Dependencies deps_;
    std::unique_ptr<SettingsModel> settings_;
    QScrollArea* scroll_ = nullptr;
    QCheckBox* standardAudio_ = nullptr;
    QCheckBox* remoteAudio_ = nullptr;
    QLabel* audioNote_ = nullptr;
    QCheckBox* debugMode_ = nullptr;
    QPushButton* checkPermissions_ = nullptr;
    QWidget* debugButtons_ = nullptr;
    QPushButton* testRemoved_ = nullptr;
    QPushButton* contextTestRemoved_ = nullptr;
    Subscription debugChanges_;
};

}  // namespace velko
