#pragma once

#include <functional>

namespace velko {

// Whether the application may record from the microphone, and the ways to ask.
class MicrophonePermission {
public:
    enum class Status { notDetermined, restricted, denied, authorized };

    virtual ~MicrophonePermission() = default;
    virtual Status status() const = 0;
    // Asks the user; `completion` is called once with the answer, on any thread.
    virtual void request(std::function<void(bool granted)> completion) = 0;
    // Shows the user where to grant it.
    virtual void openSettings() = 0;
};

// Linux desktops do not gate the microphone per application: it is always authorised.
class DesktopMicrophonePermission final : public MicrophonePermission {
public:
    Status status() const override { return Status::authorized; }
    void request(std::function<void(bool granted)> completion) override { completion(true); }
    void openSettings() override {}
};

}  // namespace velko
