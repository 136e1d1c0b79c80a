#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/ServiceStatusRelay.h"
#include "platform/ManualMainLoop.h"

namespace velko {
namespace {

using RelayedInput = SpeechToTextManager::AudioInput;

// What a bus is told of the services, one line a post ("ServiceRestored model").
class PostedStatus {
public:
    explicit PostedStatus(NotificationCenter& notifications) {
        for (const auto& channel :
             {ServiceNotifications::serviceUnavailable, ServiceNotifications::serviceRestored}) {
            recorders_.push_back(notifications.observeDirect(
                channel, [this, name = channel.name](const Service& service) {
                    static const char* names[] = {"sound", "model", "memory"};
                    lines.push_back(std::string(name) + " " + names[static_cast<int>(service)]);
                }));
        }
    }
    std::vector<std::string> lines;

private:
    std::vector<ObserverToken> recorders_;
};

// The services' own states in, one post per change out.
TEST(ServiceStatusRelay, PostsEachOutageAndItsEndOnceFromTheServicesOwnState) {
    ManualMainLoop loop;
    NotificationCenter notifications;
    Published<RelayedInput> audioInput{RelayedInput::none, loop};
    Published<bool> lastCallAnswered{true, loop};
    Published<bool> holdingOffline{false, loop};
    PostedStatus status(notifications);
    const std::vector<std::string>& posted = status.lines;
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

// The outages said during the leaving user's call end with it: the relay says what one built at
// the account's end would, so the next user is shown no outage of the last one's, and the relay
// goes on as a new one does (a source still down stays down; the next failure is told again).
TEST(ServiceStatusRelay, AtTheEndOfAnAccountItSaysWhatANewRelayWould) {
    struct Sources {
        explicit Sources(MainLoop& loop)
            : audioInput(RelayedInput::none, loop),
              lastCallAnswered(true, loop),
              holdingOffline(false, loop) {}
        Published<RelayedInput> audioInput;
        Published<bool> lastCallAnswered;
        Published<bool> holdingOffline;
    };
    struct Case {
        const char* what;
        std::function<void(Sources&)> duringTheCall;
        // What the call's end leaves of the sources (the model's client and the listening are
        // ended before the relay).
        std::function<void(Sources&)> atTheEnd;
        std::vector<std::string> toldAtTheEnd;
    };
    const auto nothing = [](Sources&) {};
    const std::vector<Case> cases{
        {"the model failed",
         [](Sources& s) { s.lastCallAnswered = false; },
         [](Sources& s) { s.lastCallAnswered = true; },
         {"ServiceRestored model"}},
        {"the sound server went while listening",
         [](Sources& s) {
             s.audioInput = RelayedInput::starting;
             s.audioInput = RelayedInput::unavailable;
         },
         [](Sources& s) { s.audioInput = RelayedInput::none; },
         {"ServiceRestored sound"}},
        {"the memory's server is still away",
         [](Sources& s) { s.holdingOffline = true; },
         nothing,
         {}},
        {"every service down, all but the memory back",
         [](Sources& s) {
             s.lastCallAnswered = false;
             s.audioInput = RelayedInput::unavailable;
             s.holdingOffline = true;
         },
         [](Sources& s) {
             s.lastCallAnswered = true;
             s.audioInput = RelayedInput::none;
         },
         {"ServiceRestored model", "ServiceRestored sound"}},
        {"nothing went", nothing, nothing, {}},
    };
    // What both relays then hear, in the next user's call.
    const std::vector<std::function<void(Sources&)>> nextCall{
        [](Sources& s) { s.audioInput = RelayedInput::starting; },
        [](Sources& s) { s.audioInput = RelayedInput::microphone; },
        [](Sources& s) { s.lastCallAnswered = false; },
        [](Sources& s) { s.holdingOffline = false; },
        [](Sources& s) { s.lastCallAnswered = true; },
        [](Sources& s) { s.audioInput = RelayedInput::unavailable; },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualMainLoop loop;
        Sources sources(loop);
        NotificationCenter bus;
        PostedStatus told(bus);
        ServiceStatusRelay relay(
            bus, {sources.audioInput, sources.lastCallAnswered, sources.holdingOffline});
        c.duringTheCall(sources);
        told.lines.clear();
        c.atTheEnd(sources);
        relay.endAccount();
        EXPECT_EQ(told.lines, c.toldAtTheEnd);

        NotificationCenter freshBus;
        PostedStatus toldByFresh(freshBus);
        ServiceStatusRelay fresh(
            freshBus, {sources.audioInput, sources.lastCallAnswered, sources.holdingOffline});
        told.lines.clear();
        toldByFresh.lines.clear();
        for (const auto& step : nextCall) step(sources);
        EXPECT_EQ(told.lines, toldByFresh.lines);
    }
}

}  // namespace
}  // namespace velko
