#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ServiceStatusRelay.h"
#include "platform/ManualMainLoop.h"

namespace velko {
namespace {

using RelayedInput = SpeechToTextManager::AudioInput;

// The services' own states in, one post per change out.
TEST(ServiceStatusRelay, PostsEachOutageAndItsEndOnceFromTheServicesOwnState) {
    ManualMainLoop loop;
    NotificationCenter notifications;
    Published<RelayedInput> audioInput{RelayedInput::none, loop};
    Published<bool> lastCallAnswered{true, loop};
    Published<bool> holdingOffline{false, loop};
    std::vector<std::string> posted;
    std::vector<ObserverToken> recorders;
    for (const auto& channel :
         {ServiceNotifications::serviceUnavailable, ServiceNotifications::serviceRestored}) {
        recorders.push_back(notifications.observeDirect(
            channel, [&posted, name = channel.name](const Service& service) {
                static const char* names[] = {"sound", "model", "memory"};
                posted.push_back(std::string(name) + " " + names[static_cast<int>(service)]);
            }));
    }
    ServiceStatusRelay relay(notifications, {audioInput, lastCallAnswered, holdingOffline});
    EXPECT_TRUE(posted.empty()) << "every service starts out working";

    // A listening session whose sound server goes away and comes back, a model that fails twice
    // and answers, a store that keeps segments in memory until they are written back.
    audioInput = RelayedInput::starting;
    audioInput = RelayedInput::meetingAudio;
    audioInput = RelayedInput::unavailable;
    audioInput = RelayedInput::starting;
    audioInput = RelayedInput::unavailable;
    audioInput = RelayedInput::starting;
    audioInput = RelayedInput::microphone;
    lastCallAnswered = false;
    lastCallAnswered = false;
    lastCallAnswered = true;
    holdingOffline = true;
    holdingOffline = false;

    EXPECT_EQ(posted,
              (std::vector<std::string>{"ServiceUnavailable sound", "ServiceRestored sound",
                                        "ServiceUnavailable model", "ServiceRestored model",
                                        "ServiceUnavailable memory", "ServiceRestored memory"}));
}

}  // namespace
}  // namespace velko
