#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Published.h"
#include "platform/UserDefaults.h"
#include "speech/Participant.h"
#include "speech/Speaker.h"

namespace velko {

// The registry of the people heard in calls, kept across runs in the settings under
// "Tavrin_Participants".
//
// Threads: every operation may run on any thread; one lock serialises them, so the registry has
// one writer at a time. Observers see it through participantsPublished() on the main thread (a
// main loop must be installed when the registry changes).
class ParticipantManager {
public:
    static constexpr const char* participantsKey = "Tavrin_Participants";

    // Loads the stored registry.
    ParticipantManager(UserDefaults& defaults, const Clock& clock);
    ParticipantManager(const ParticipantManager&) = delete;
    ParticipantManager& operator=(const ParticipantManager&) = delete;

    ParticipantMap participants() const;
    std::optional<Participant> participant(const std::string& id) const;
    // The registry after every change, delivered on the main thread.
    const Published<ParticipantMap>& participantsPublished() const { return state_->published; }

    // Adds an unknown id (and saves), or renames and touches a known one (without saving).
    Participant registerParticipant(const std::string& id, const std::optional<std::string>& name);
    // Credits speaking time to a registered id; unknown ids are ignored. Does not save.
    void updateSpeechTime(const std::string& participantId, double seconds);
    // The registered participant with its name, else the unidentified remote side.
    Speaker speakerForParticipant(const std::string& participantId) const;

    // The user whose account began at `since` has left: the registry becomes the stored one as a
    // launch would load it, without the participants registered at or after `since` (saved when
    // any went). What their calls changed of older participants and never stored (a name's new
    // spelling, speaking times) goes too.
    void forgetParticipantsRegisteredSince(WallTime since);

    // Replaces the registry with the stored one (empty when that is damaged); no stored value
    // leaves it as it is. Failures are logged only.
    void loadParticipants();
    // Writes the registry to the settings; an encoding failure is logged and writes nothing.
    void saveParticipants();

    // One of eight first names for a participant nobody has named; the same within one run.
    std::string defaultParticipantName(const std::string& id) const;

private:
    struct State {
        mutable std::mutex mutex;
        ParticipantMap participants;
        Published<ParticipantMap> published;
    };

    // Reads the stored registry; answers whether there was one.
    bool load();
    // The stored registry (empty when damaged), or nothing when none is stored. Logs what it read.
    std::optional<ParticipantMap> readStored() const;
    void saveLocked(const ParticipantMap& participants);
    // Hands the current registry to the observers on the main thread, also when called from
    // another thread while a newer change is already on its way.
    void publish();

    UserDefaults& defaults_;
    const Clock& clock_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velko
