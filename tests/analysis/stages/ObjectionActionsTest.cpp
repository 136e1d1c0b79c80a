#include <gtest/gtest.h>

#include "analysis/stages/ObjectionIntegrationManager.h"
#include "platform/ManualMainLoop.h"

namespace velko::stages {
namespace {

using namespace std::chrono_literals;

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

TEST(ObjectionActions, TheLatestObjectionLeadsWhileFresh) {
    ManualMainLoop loop;
    ObjectionIntegrationManager manager(loop);
    EXPECT_EQ(titles(manager.generateObjectionActions(actions(7))),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));

    manager.isObjectionDetectionActive.set(true);
    EXPECT_EQ(titles(manager.generateObjectionActions(actions(7))),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));

    DetectedObjection older{ObjectionType::price,   0.9F, "", {}, "keywords",
                            loop.clock().wallNow(), {}};
    DetectedObjection timing = older;
    timing.type = ObjectionType::timing;
    manager.recentObjections.set({older, timing});
    loop.advance(299s);
    const auto fresh = manager.generateObjectionActions(actions(5));
    EXPECT_EQ(titles(fresh),
              (std::vector<std::string>{"Address Timing objection", "0", "1", "2", "3"}));
    EXPECT_EQ(fresh[0].icon, "⏰");
    EXPECT_EQ(fresh[0].type, ContextualAction::ActionType::suggestion);
    EXPECT_FALSE(fresh[0].id.empty());

    loop.advance(1s);
    EXPECT_EQ(titles(manager.generateObjectionActions(actions(5))),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(ObjectionActions, EachTypeHasItsIcon) {
    const std::pair<ObjectionType, const char*> cases[] = {
        {ObjectionType::price, "💰"},       {ObjectionType::timing, "⏰"},
        {ObjectionType::competition, "🏆"}, {ObjectionType::authority, "👥"},
        {ObjectionType::need, "🎯"},        {ObjectionType::trust, "🤝"},
        {ObjectionType::concern, "💭"}};
    for (const auto& [type, icon] : cases) EXPECT_EQ(objectionAction(type).icon, icon);
    EXPECT_EQ(objectionAction(ObjectionType::price).text, "Address Price/Budget objection");
    EXPECT_EQ(objectionAction(ObjectionType::authority).text,
              "Address Authority/Decision Making objection");
}

}  // namespace
}  // namespace velko::stages
