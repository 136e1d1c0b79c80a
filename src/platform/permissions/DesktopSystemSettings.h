#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/permissions/SystemSettings.h"

namespace velko {

// The settings application of the desktop named by XDG_CURRENT_DESKTOP (GNOME and its kin, KDE
// Plasma, Xfce), started without a shell. Other desktops have none that we know of.
class DesktopSystemSettings final : public SystemSettings {
public:
    // `currentDesktop`: the colon-separated list of XDG_CURRENT_DESKTOP.
    explicit DesktopSystemSettings(std::string currentDesktop);
    // Reads XDG_CURRENT_DESKTOP.
    DesktopSystemSettings();

    bool open(SettingsPane pane) override;

    // The command that shows `pane` on `currentDesktop`; nothing when the desktop has none.
    static std::optional<std::vector<std::string>> command(const std::string& currentDesktop,
                                                           SettingsPane pane);

private:
    const std::string currentDesktop_;
};

}  // namespace velko
