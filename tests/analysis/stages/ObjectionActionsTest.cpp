/*
 * Tests ObjectionIntegrationManager. While detection is active, it puts an "Address … objection"
 * action for the freshest recent objection in front of a contextual action list and trims the list
 * to five. Once started, it turns each objection announced through a Published value into a posted
 * action batch. A ManualMainLoop sets the clock, so the freshness window and the order of
 * announcements are exact.
 */
#include <gtest/gtest.h>

#include "analysis/stages/ObjectionIntegrationManager.h"
#include "analysis/stages/StageNotifications.h"
#include "platform/ManualMainLoop.h"

namespace velko::stages {
namespace {

using namespace std::chrono_literals;

// Actions are titled "0" to count - 1, so the titles show which originals survive and where an
// objection action was inserted.
std::vector<ContextualAction> actions(int count) {
    std::vector<ContextualAction> made(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) made[static_cast<std::size_t>(i)].text = std::to_string(i);
    return made;
}

std::vector<std::string> titles(const std::vector<ContextualAction>& list) {
    std::vector<std::string> result;
    for (const auto& action : list) result.push_back(action.text);
    return result;
}

// A manager over an announced objection that the test sets, as the engine does on the main loop.
struct ManagerFixture {
    ManualMainLoop loop;
    NotificationCenter notifications;
    Published<std::optional<DetectedObjection>> announced{std::nullopt, loop};
    // The manager takes the loop, the notification center and the announced value, so those
    // members must be declared before it, since members are initialised in declaration order.
    ObjectionIntegrationManager manager{{loop, notifications, announced}};

    DetectedObjection objectionNow(ObjectionType type) {
        // Stamped with the loop's current wall time, so freshness is measured from the moment of
        // the call.
        return {type, 0.9F, "", {}, "keywords", loop.clock().wallNow(), {}};
    }
};

TEST(ObjectionActions, TheLatestObjectionLeadsWhileFresh) {
    ManagerFixture fixture;
    auto& [loop, notifications, announced, manager] = fixture;
    EXPECT_EQ(titles(manager.generateObjectionActions(actions(7))),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));

    manager.isObjectionDetectionActive.set(true);
    // With detection active the list is cut to five entries, even with no objection to add.
    EXPECT_EQ(titles(manager.generateObjectionActions(actions(7))),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));

    DetectedObjection older{ObjectionType::price,   0.9F, "", {}, "keywords",
                            loop.clock().wallNow(), {}};
    DetectedObjection timing = older;
    timing.type = ObjectionType::timing;
    // Both objections share one timestamp; the later one in the list, timing, is the one that
    // leads.
    manager.recentObjections.set({older, timing});
    // At 299 s the objection is still fresh; one more second, at 300 s, and it no longer leads.
    loop.advance(299s);
    const auto fresh = manager.generateObjectionActions(actions(5));
    // The objection action plus the first four originals keeps the list at five.
    EXPECT_EQ(titles(fresh),
              (std::vector<std::string>{"Address Timing objection", "0", "1", "2", "3"}));
    EXPECT_EQ(fresh[0].icon, "⏰");
    EXPECT_EQ(fresh[0].type, ContextualAction::ActionType::suggestion);
    EXPECT_FALSE(fresh[0].id.empty());

    loop.advance(1s);
    EXPECT_EQ(titles(manager.generateObjectionActions(actions(5))),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

// A detection on a worker announces its objection through the main loop; the actions made in the
// same pass must not wait for that turn of the loop to lead with it.
TEST(ObjectionActions, AnObjectionHeardInThisPassLeadsBeforeItsAnnouncementArrives) {
    ManagerFixture fixture;
    auto& [loop, notifications, announced, manager] = fixture;
    manager.startObjectionIntegration();
    manager.recentObjections.set({fixture.objectionNow(ObjectionType::timing)});
    loop.advance(5s);
    const std::vector<DetectedObjection> heardNow{fixture.objectionNow(ObjectionType::price)};
    // The price objection heard at 5 s is newer than the timing one announced at 0 s, so it leads.
    EXPECT_EQ(titles(manager.generateObjectionActions(actions(3), heardNow)),
              (std::vector<std::string>{"Address Price/Budget objection", "0", "1", "2"}));
    // An older one heard again does not displace a newer announcement.
    auto stale = heardNow;
    // Moving it back 60 s puts it at -55 s, older than the timing objection, which leads again.
    stale[0].timestamp -= std::chrono::seconds(60);
    EXPECT_EQ(titles(manager.generateObjectionActions(actions(3), stale)).front(),
              "Address Timing objection");
}

TEST(ObjectionActions, WhileOnEachAnnouncedObjectionIsPostedAsItsActionAndStopForgetsThem) {
    ManagerFixture fixture;
    auto& [loop, notifications, announced, manager] = fixture;
    std::vector<std::vector<std::string>> posted;
    const auto observer = notifications.observeDirect(
        StageNotifications::objectionActionsGenerated,
        [&](const ContextualActionBatch& batch) { posted.push_back(titles(batch.actions)); });
    // Before listening, and the engine's news from before the start: nothing.
    announced.set(fixture.objectionNow(ObjectionType::trust));
    loop.advance(1s);
    // Starting does not replay the value set before the start.
    manager.startObjectionIntegration();
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(manager.objectionIntegrationStatus.get().kind,
              ObjectionIntegrationStatus::Kind::active);

    announced.set(fixture.objectionNow(ObjectionType::price));
    announced.set(fixture.objectionNow(ObjectionType::timing));
    // Each set posts a batch at once, without a turn of the loop, in the order the objections were
    // announced.
    EXPECT_EQ(posted, (std::vector<std::vector<std::string>>{{"Address Price/Budget objection"},
                                                             {"Address Timing objection"}}));
    for (int i = 0; i < 10; ++i) announced.set(fixture.objectionNow(ObjectionType::need));
    // Ten more announcements overflow the recent list, which keeps no more than
    // maxRecentObjections.
    EXPECT_EQ(manager.recentObjections.get().size(),
              ObjectionIntegrationManager::maxRecentObjections);

    manager.stopObjectionIntegration();
    EXPECT_FALSE(manager.isObjectionDetectionActive.get());
    EXPECT_TRUE(manager.recentObjections.get().empty());
    announced.set(fixture.objectionNow(ObjectionType::price));
    // 2 + 10 batches were posted before the stop, and the announcement after it adds none.
    EXPECT_EQ(posted.size(), 12U);
    EXPECT_EQ(titles(manager.generateObjectionActions(actions(2))),
              (std::vector<std::string>{"0", "1"}));
}

TEST(ObjectionActions, EachTypeHasItsIcon) {
    const std::pair<ObjectionType, const char*> cases[] = {
        {ObjectionType::price, "💰"},       {ObjectionType::timing, "⏰"},
        {ObjectionType::competition, "🏆"}, {ObjectionType::authority, "👥"},
        {ObjectionType::need, "🎯"},        {ObjectionType::trust, "🤝"},
        {ObjectionType::concern, "💭"}};
    // Each of the seven types maps to its own icon through objectionAction.
    for (const auto& [type, icon] : cases) EXPECT_EQ(objectionAction(type).icon, icon);
    EXPECT_EQ(objectionAction(ObjectionType::price).text, "Address Price/Budget objection");
    EXPECT_EQ(objectionAction(ObjectionType::authority).text,
              "Address Authority/Decision Making objection");
}

}  // namespace
}  // namespace velko::stages
