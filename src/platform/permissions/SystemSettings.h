#pragma once

namespace velko {

// The panes of the desktop's settings application that a user may need for a permission.
enum class SettingsPane {
    soundInput,  // where the default microphone is chosen
    general,     // the settings application's first page
};

// Opens the desktop's settings. Returns at once: nothing waits for the settings application.
class SystemSettings {
public:
    virtual ~SystemSettings() = default;

    // Answers whether a settings application could be started on the pane.
    virtual bool open(SettingsPane pane) = 0;
};

}  // namespace velko
