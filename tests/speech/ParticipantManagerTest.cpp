/*
 * Exercises ParticipantManager's registry and its storage as JSON in UserDefaults under
 * participantsKey. A manual main loop with its virtual clock pinned to a known wall time makes the
 * stored dates exact reference seconds. Tests read the stored JSON through stored(), write damaged
 * or richer JSON straight into the store, and build second managers to see what a later launch
 * would load. Changes reach observers through the main loop, so tests run the loop before reading
 * published values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "platform/Json.h"

#include "platform/ManualMainLoop.h"
#include "platform/text/Dates.h"
#include "speech/ParticipantManager.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a mutable string.
fs::path makeFolder() {
    std::string pattern = (fs::temp_directory_path() / "velko-participants-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

class ParticipantManagerTest : public ::testing::Test {
protected:
    ParticipantManagerTest() {
        // 2026-12-14T00:00:00Z: 819'590'400 s after 2001-01-01.
        loop.virtualClock().setWallTime(*Dates::fromReferenceSeconds(819'590'400.0));
    }
    // Flushing first lets the store's pending write finish before the folder is deleted.
    ~ParticipantManagerTest() override {
        defaults.flush();  // the store saves on its own thread
        fs::remove_all(folder);
    }

    // The registry as the store holds it after the manager's last successful save.
    Json stored() const { return defaults.value(ParticipantManager::participantsKey).value(); }

    fs::path folder = makeFolder();
    ManualMainLoop loop;
    UserDefaults defaults{folder / "settings.json", loop.clock()};
    test::LogCapture log;
};

TEST_F(ParticipantManagerTest, NewParticipantIsSavedWithReferenceDatesAndNoAbsentMembers) {
    ParticipantManager manager(defaults, loop.clock());
    // A new id is saved at once, even with no name.
    const auto added = manager.registerParticipant("participant_1", std::nullopt);

    const std::string defaultName = manager.defaultParticipantName("participant_1");
    EXPECT_TRUE(log.contains("👋 [PARTICIPANTS] Registered new participant: participant_1 (" +
                             defaultName + ")"));
    EXPECT_TRUE(log.contains("💾 [PARTICIPANTS] Saved 1 participants to storage"));
    EXPECT_FALSE(added.name.has_value());
    EXPECT_EQ(added.confidence, 1.0F);

    // Dates are seconds since 2001-01-01, here 819590400 for both. The name and voiceProfile this
    // participant lacks are left out, not written as null.
    const Json expected = Json::parse(R"({"participant_1":{"id":"participant_1",
        "meetingHistory":[],"confidence":1.0,"totalSpeechTime":0.0,
        "createdAt":819590400.0,"lastSeenAt":819590400.0}})");
    EXPECT_EQ(stored(), expected);
}

TEST_F(ParticipantManagerTest, KnownIdIsRenamedAndTouchedWithoutSaving) {
    ParticipantManager manager(defaults, loop.clock());
    manager.registerParticipant("p", std::string("Dana"));
    const Json savedOnce = stored();
    log.clear();

    loop.advance(5s);
    // Registering with the same name touches lastSeenAt but logs nothing.
    manager.registerParticipant("p", std::string("Dana"));
    EXPECT_FALSE(log.contains("PARTICIPANTS"));

    const auto renamed = manager.registerParticipant("p", std::string("Eli"));
    EXPECT_TRUE(log.contains("📝 [PARTICIPANTS] Updated participant name: p -> Eli"));
    EXPECT_EQ(renamed.name, "Eli");
    // lastSeenAt has moved 5 s on, to 819590405, yet the store still holds the first save: a
    // rename is not saved.
    EXPECT_EQ(Dates::referenceSeconds(renamed.lastSeenAt), 819'590'405.0);
    EXPECT_EQ(stored(), savedOnce);

    // A name-less call keeps the name it has.
    EXPECT_EQ(manager.registerParticipant("p", std::nullopt).name, "Eli");
}

TEST_F(ParticipantManagerTest, SpeechTimeGoesOnlyToRegisteredIds) {
    ParticipantManager manager(defaults, loop.clock());
    manager.registerParticipant("remote", std::nullopt);
    loop.advance(2s);
    manager.updateSpeechTime("remote", 1.1);
    manager.updateSpeechTime("remote", 0.4);
    // An unregistered id is ignored rather than added.
    manager.updateSpeechTime("stranger", 3.0);

    const auto participants = manager.participants();
    ASSERT_EQ(participants.size(), 1U);
    // 1.1 + 0.4 add up to 1.5, and lastSeenAt becomes the time of the updates, 2 s after the
    // start.
    EXPECT_DOUBLE_EQ(participants.at("remote").totalSpeechTime, 1.5);
    EXPECT_EQ(Dates::referenceSeconds(participants.at("remote").lastSeenAt), 819'590'402.0);
}

TEST_F(ParticipantManagerTest, SpeakerOfAnIdIsTheParticipantOrTheRemoteSide) {
    ParticipantManager manager(defaults, loop.clock());
    manager.registerParticipant("participant_2", std::string("Ana"));
    EXPECT_EQ(manager.speakerForParticipant("participant_2"),
              Speaker::participant("participant_2", "Ana"));
    // An id that was never registered is attributed to the remote side.
    EXPECT_EQ(manager.speakerForParticipant("participant_9"), Speaker::remote());
}

TEST_F(ParticipantManagerTest, StoredRegistryRoundTripsWithEveryMember) {
    ParticipantManager first(defaults, loop.clock());
    first.registerParticipant("p1", std::string("Kai"));
    // Only stored data carries profiles and meetings, so write one the way a later run would.
    Json data = stored();
    // 0.5 and -1.25 are exact in float, so they pass through the float vector unchanged and the
    // re-saved JSON compares equal.
    data["p1"]["voiceProfile"] = {{"mfccFingerprint", {0.5, -1.25}},
                                  {"fundamentalFrequency", 120.0},
                                  {"spectralCentroid", 900.0},
                                  {"sampleCount", 3}};
    // The second meeting has no endTime, so an absent end must load as empty and be written back
    // absent.
    data["p1"]["meetingHistory"] = Json::array({{{"meetingId", "m1"},
                                                 {"startTime", 100.5},
                                                 {"endTime", 160.0},
                                                 {"speechSegments", 4},
                                                 {"totalSpeechTime", 12.5}},
                                                {{"meetingId", "m2"},
                                                 {"startTime", 200.0},
                                                 {"speechSegments", 0},
                                                 {"totalSpeechTime", 0.0}}});
    defaults.set(ParticipantManager::participantsKey, data);

    // A new manager loads what is stored when it is constructed.
    ParticipantManager second(defaults, loop.clock());
    EXPECT_TRUE(log.contains("📥 [PARTICIPANTS] Loaded 1 participants from storage"));
    const auto loaded = second.participant("p1").value();
    EXPECT_EQ(loaded.voiceProfile->mfccFingerprint, (std::vector<float>{0.5F, -1.25F}));
    ASSERT_EQ(loaded.meetingHistory.size(), 2U);
    EXPECT_EQ(Dates::referenceSeconds(*loaded.meetingHistory[0].endTime), 160.0);
    EXPECT_FALSE(loaded.meetingHistory[1].endTime.has_value());

    // Saving again must reproduce the hand-written JSON exactly.
    second.saveParticipants();
    EXPECT_EQ(stored(), data);
}

TEST_F(ParticipantManagerTest, DamagedStoredDataEmptiesTheRegistry) {
    ParticipantManager first(defaults, loop.clock());
    first.registerParticipant("good", std::nullopt);
    first.registerParticipant("bad", std::nullopt);
    Json data = stored();
    // The first damaged value is a whole registry in which one participant lacks a required date;
    // the good participant does not survive it either.
    data["bad"].erase("lastSeenAt");
    defaults.set(ParticipantManager::participantsKey, data);

    // Next come a bare string instead of an object, and a meetingHistory that is an object instead
    // of an array.
    const std::vector<Json> damaged{data, Json("not an object"),
                                    Json::parse(R"({"x":{"id":"x","meetingHistory":{},
                                        "confidence":1,"totalSpeechTime":0,"createdAt":0,
                                        "lastSeenAt":0}})")};
    for (const auto& value : damaged) {
        defaults.set(ParticipantManager::participantsKey, value);
        log.clear();
        first.loadParticipants();
        EXPECT_TRUE(log.contains("❌ [PARTICIPANTS] Failed to load participants: ")) << value;
        EXPECT_TRUE(first.participants().empty()) << value;
        // Registering again makes the registry non-empty, so the next load's emptiness shows that
        // the failure itself cleared it.
        first.registerParticipant("good", std::nullopt);
    }
}

TEST_F(ParticipantManagerTest, NameThatCannotBeEncodedLeavesTheStoredValue) {
    ParticipantManager manager(defaults, loop.clock());
    manager.registerParticipant("p", std::nullopt);
    const Json before = stored();

    // Saving this name fails, so the save is abandoned and the earlier stored value, without q,
    // remains.
    manager.registerParticipant("q", std::string("\xff\xfe"));
    EXPECT_TRUE(log.contains("❌ [PARTICIPANTS] Failed to save participants: "));
    EXPECT_EQ(stored(), before);
}

TEST_F(ParticipantManagerTest, ObserversSeeChangesFromAnyThreadOnTheMainLoop) {
    ParticipantManager manager(defaults, loop.clock());
    std::vector<size_t> sizes;
    const auto subscription = manager.participantsPublished().subscribe(
        [&](const ParticipantMap& participants) { sizes.push_back(participants.size()); });

    std::thread worker([&] {
        manager.registerParticipant("a", std::nullopt);
        manager.registerParticipant("b", std::nullopt);
    });
    worker.join();
    EXPECT_EQ(sizes, std::vector<size_t>{0});
    loop.runUntilIdle();
    ASSERT_FALSE(sizes.empty());
    // Only the last size is checked, since the two registrations may be published as one update or
    // as two.
    EXPECT_EQ(sizes.back(), 2U);
}

// When a user leaves, the registry is what a launch would load: the participants of their calls
// go, from memory and from the settings, and so does what their calls changed of older ones and
// never stored. A save during the call (registering someone new) stores the registry as it is
// then, and that stays.
TEST_F(ParticipantManagerTest, WhenAUserLeavesTheRegistryIsWhatALaunchWouldLoad) {
    struct Case {
        const char* what;
        std::function<void(ParticipantManager&)> call;
        bool asBeforeTheAccount;
    };
    const auto newcomer = [](ParticipantManager& m) {
        m.registerParticipant("customer", std::string("Customer"));
    };
    const auto olderOnesChanged = [](ParticipantManager& m) {
        m.registerParticipant("dana", std::string("DANA"));
        m.updateSpeechTime("dana", 4.0);
        m.updateSpeechTime("participant_1", 2.5);
    };
    const std::vector<Case> cases{
        {"older ones renamed and heard", olderOnesChanged, true},
        {"a newcomer, then older ones changed",
         [&](ParticipantManager& m) {
             newcomer(m);
             olderOnesChanged(m);
         },
         true},
        {"only a newcomer", newcomer, true},
        {"older ones changed, then a newcomer saved with them",
         [&](ParticipantManager& m) {
             olderOnesChanged(m);
             newcomer(m);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty store; then an earlier launch registers dana and
        // participant_1, which saves them.
        defaults.remove(ParticipantManager::participantsKey);
        {
            ParticipantManager earlier(defaults, loop.clock());
            earlier.registerParticipant("dana", std::string("Dana"));
            earlier.registerParticipant("participant_1", std::nullopt);
        }
        ParticipantManager manager(defaults, loop.clock());
        const ParticipantMap beforeTheAccount = manager.participants();
        // accountStart lies an hour after those registrations and 5 minutes before the call's
        // changes, so only registrations made during the call count as since.
        loop.advance(1h);
        const WallTime accountStart = loop.clock().wallNow();
        loop.advance(5min);
        c.call(manager);

        manager.forgetParticipantsRegisteredSince(accountStart);
        loop.runUntilIdle();
        const ParticipantManager launched(defaults, loop.clock());
        EXPECT_EQ(manager.participants(), launched.participants());
        // Once the loop has run, the published map matches the launched one too.
        EXPECT_EQ(manager.participantsPublished().get(), launched.participants());
        EXPECT_FALSE(manager.participant("customer"));
        // Only in the last case did the newcomer's save store dana's rename and speech times, so
        // those remain; in the other cases the changes were never stored and are gone.
        EXPECT_EQ(manager.participants() == beforeTheAccount, c.asBeforeTheAccount);
    }
}

TEST_F(ParticipantManagerTest, DefaultNameIsOneOfEightAndStableWithinTheRun) {
    ParticipantManager manager(defaults, loop.clock());
    std::set<std::string> names;
    // Each of 200 ids gets the same name twice in a row, and together they use exactly 8 distinct
    // names.
    for (int i = 0; i < 200; ++i) {
        const std::string id = "participant_" + std::to_string(i);
        EXPECT_EQ(manager.defaultParticipantName(id), manager.defaultParticipantName(id));
        names.insert(manager.defaultParticipantName(id));
    }
    EXPECT_EQ(names.size(), 8U);
}

}  // namespace
}  // namespace velko
