/*
 * Recognises meeting applications among playback streams. A stream is first matched against a list
 * of known apps by exact binary or application name. Failing that, its lowercased application name
 * is searched for a meeting word. chooseMeetingApp picks the first dedicated meeting app and falls
 * back to the first browser only when none is found.
 */
#include "platform/audio/MeetingApps.h"

#include <algorithm>
#include <cctype>

namespace velko {

namespace {

// Each char is passed to tolower as unsigned char, because passing a negative value is undefined.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Matching is exact and case-sensitive; the first app in list order that matches wins.
const MeetingApps::App* knownApp(const PlaybackStream& stream) {
    for (const auto& app : MeetingApps::meetingAppIdentifiers()) {
        for (const auto& name : app.names) {
            if (stream.binary == name || stream.applicationName == name) return &app;
        }
    }
    return nullptr;
}

}  // namespace

// The bool marks browsers, whose streams chooseMeetingApp ranks below those of the other apps.
const std::vector<MeetingApps::App>& MeetingApps::meetingAppIdentifiers() {
    static const std::vector<App> apps{
        {{"zoom", "ZoomWebviewHost"}, false},
        {{"teams", "teams-for-linux"}, false},
        {{"chrome", "google-chrome", "Google Chrome", "chromium", "Chromium"}, true},
        {{"firefox", "firefox-esr", "Firefox"}, true},
        {{"webex", "CiscoCollabHost"}, false},
        {{"slack", "Slack"}, false},
        {{"skypeforlinux", "Skype"}, false},
        {{"discord", "Discord"}, false},
        {{"whereby", "Whereby"}, false},
        {{"around", "Around"}, false},
    };
    return apps;
}

const std::vector<std::string>& MeetingApps::nameWords() {
    static const std::vector<std::string> words{"zoom", "teams", "meet", "webex", "slack"};
    return words;
}

// The word search looks only at the application name, never the binary. For example, "My Zoom
// Client" lowercases to "my zoom client", which contains "zoom". A stream matched only by a word
// is never a browser.
bool MeetingApps::isMeetingApp(const PlaybackStream& stream) {
    if (knownApp(stream)) return true;
    const std::string name = lowercased(stream.applicationName);
    return std::any_of(nameWords().begin(), nameWords().end(), [&](const std::string& word) {
        return name.find(word) != std::string::npos;
    });
}

bool MeetingApps::isBrowser(const PlaybackStream& stream) {
    const App* app = knownApp(stream);
    return app && app->isBrowser;
}

// For example, [firefox, zoom] gives zoom, [chrome, firefox] gives chrome, and a list with no
// meeting app gives nothing.
std::optional<PlaybackStream> MeetingApps::chooseMeetingApp(
    const std::vector<PlaybackStream>& streams) {
    std::optional<PlaybackStream> browser;
    for (const auto& stream : streams) {
        if (!isMeetingApp(stream)) continue;
        if (!isBrowser(stream)) return stream;
        if (!browser) browser = stream;
    }
    return browser;
}

std::string MeetingApps::displayName(const PlaybackStream& stream) {
    return stream.applicationName.empty() ? stream.binary : stream.applicationName;
}

}  // namespace velko
