#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PulseConnection.h"

namespace velko {

// Which playback streams belong to meeting applications. Applications are known by the names
// they have here (binary or application name, exact), or by a name word anywhere in their
// application name in any letter case.
struct MeetingApps {
    struct App {
        std::vector<std::string> names;
        bool isBrowser = false;
    };

    // The known meeting applications, dedicated clients and the browsers that hold web meetings.
    static const std::vector<App>& meetingAppIdentifiers();
    // "zoom", "teams", "meet", "webex", "slack".
    static const std::vector<std::string>& nameWords();

    static bool isMeetingApp(const PlaybackStream& stream);
    static bool isBrowser(const PlaybackStream& stream);

    // The stream to capture: the first dedicated meeting client's, else the first browser's. A
    // browser playing anything (a video in another tab) must not win over the meeting client.
    static std::optional<PlaybackStream> chooseMeetingApp(
        const std::vector<PlaybackStream>& streams);
    // The application's name for the log: its application name, else its binary.
    static std::string displayName(const PlaybackStream& stream);
};

}  // namespace velko
