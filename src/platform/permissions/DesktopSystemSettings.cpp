/*
 * Maps the names in XDG_CURRENT_DESKTOP to the argv of a settings application and starts it
 * detached. open() fails, logging the cause, when the spawn fails; it also fails when no name is
 * known. The first name in the colon-separated list that matches a known desktop wins, in the
 * list's order rather than the table's.
 */
#include "platform/permissions/DesktopSystemSettings.h"

#include <cstdlib>
#include <sstream>

#include "platform/Log.h"
#include "platform/ProcessRunner.h"

namespace velko {
namespace {

// One known desktop: the argv that opens its settings on the first page and the one that opens the
// sound input pane. The first word of each is the program started.
struct Desktop {
    const char* name;  // as XDG_CURRENT_DESKTOP names it
    std::vector<std::string> general;
    std::vector<std::string> soundInput;
};

const std::vector<Desktop>& knownDesktops() {
    // clang-format off
    static const std::vector<Desktop> desktops{
        {"GNOME",    {"gnome-control-center"},   {"gnome-control-center", "sound"}},
        {"Unity",    {"gnome-control-center"},   {"gnome-control-center", "sound"}},
        {"Budgie",   {"gnome-control-center"},   {"gnome-control-center", "sound"}},
        {"KDE",      {"systemsettings"},         {"systemsettings", "kcm_pulseaudio"}},
        {"XFCE",     {"xfce4-settings-manager"}, {"pavucontrol", "--tab=4"}},
    };
    // clang-format on
    return desktops;
}

}  // namespace

DesktopSystemSettings::DesktopSystemSettings(std::string currentDesktop)
    : currentDesktop_(std::move(currentDesktop)) {}

// An unset variable gives an empty desktop string, which matches no desktop, so command() answers
// nothing.
DesktopSystemSettings::DesktopSystemSettings()
    : DesktopSystemSettings(std::getenv("XDG_CURRENT_DESKTOP") ? std::getenv("XDG_CURRENT_DESKTOP")
                                                               : "") {}

std::optional<std::vector<std::string>> DesktopSystemSettings::command(
    const std::string& currentDesktop, SettingsPane pane) {
    std::istringstream names(currentDesktop);
    std::string name;
    while (std::getline(names, name, ':')) {
        for (const Desktop& desktop : knownDesktops()) {
            // Names match exactly, case included. For "ubuntu:GNOME", "ubuntu" matches nothing,
            // then "GNOME" yields gnome-control-center with "sound" for the sound input pane.
            if (name != desktop.name) continue;
            return pane == SettingsPane::soundInput ? desktop.soundInput : desktop.general;
        }
    }
    return std::nullopt;
}

bool DesktopSystemSettings::open(SettingsPane pane) {
    const auto argv = command(currentDesktop_, pane);
    if (!argv) return false;
    std::string error;
    if (spawnDetached(*argv, &error)) return true;
    Log::line("⚠️", "SETTINGS", "Could not start " + argv->front() + ": " + error);
    return false;
}

}  // namespace velko
