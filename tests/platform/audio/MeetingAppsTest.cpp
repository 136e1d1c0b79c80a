/*
 * Tests how MeetingApps classifies playback streams by application name and binary, and which
 * stream it picks when several play at once.
 */
#include <gtest/gtest.h>

#include "platform/audio/MeetingApps.h"

namespace velko {
namespace {

// Builds a stream with its last field set to 0, which these checks do not look at.
PlaybackStream stream(uint32_t index, std::string name, std::string binary) {
    return PlaybackStream{index, std::move(name), std::move(binary), 0};
}

TEST(MeetingApps, KnowsClientsByExactNameAndByNameWordInAnyCase) {
    struct Case {
        PlaybackStream stream;
        bool isMeetingApp;
    };
    // A binary must match a known client exactly, while the application name may merely contain a
    // client's word in any case. So "DISCORD" as a binary fails, but "Microsoft TEAMS (work)" as a
    // name passes.
    const std::vector<Case> cases{
        {stream(1, "ZOOM Meeting", "ZoomWebviewHost"), true},
        {stream(2, "", "teams-for-linux"), true},
        {stream(3, "Discord", "Discord"), true},
        {stream(4, "", "DISCORD"), false},                        // names are exact
        {stream(5, "Microsoft TEAMS (work)", "electron"), true},  // a name word, any case
        {stream(6, "Google Meet", "paplay"), true},
        {stream(7, "Rhythmbox", "rhythmbox"), false},
        {stream(8, "firefox", "paplay"), true},
    };
    for (const auto& [playback, expected] : cases) {
        EXPECT_EQ(MeetingApps::isMeetingApp(playback), expected)
            << playback.applicationName << "/" << playback.binary;
    }
}

TEST(MeetingApps, DedicatedClientWinsOverABrowserListedBeforeIt) {
    const auto chrome = stream(1, "Google Chrome", "chrome");
    const auto firefox = stream(2, "Firefox", "firefox");
    const auto zoom = stream(3, "zoom", "zoom");
    const auto music = stream(4, "Rhythmbox", "rhythmbox");

    // Chrome comes first but loses to zoom, a dedicated client. Rhythmbox is never picked.
    EXPECT_EQ(MeetingApps::chooseMeetingApp({chrome, music, zoom})->index, 3U);
    // With only browsers, the one listed first (firefox, index 2) is picked.
    EXPECT_EQ(MeetingApps::chooseMeetingApp({firefox, chrome})->index, 2U);
    EXPECT_EQ(MeetingApps::chooseMeetingApp({zoom, stream(5, "slack", "slack")})->index, 3U);
    // A list with no meeting application, or an empty list, yields no choice at all.
    EXPECT_FALSE(MeetingApps::chooseMeetingApp({music}).has_value());
    EXPECT_FALSE(MeetingApps::chooseMeetingApp({}).has_value());
}

}  // namespace
}  // namespace velko
