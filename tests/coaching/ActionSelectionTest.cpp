/*
 * Checks how contextual actions are ordered and how three of them are picked for display. The sort
 * ranks definitions first, then questions, suggestions, follow-ups and explorations, and keeps
 * input order among equals. The pick fills its three slots in that type order and takes any other
 * types after those four. It skips an action whose icon is already taken, or whose wording matches
 * a taken one apart from letter case. It then tops up from three fixed filler actions and logs the
 * chosen icons. The local actions helper turns icon, text and type rows into actions through
 * newAction.
 */
#include <gtest/gtest.h>

#include "coaching/ActionRules.h"
#include "coaching/CoachingFixture.h"
#include "coaching/IntegratedActionGenerator.h"

namespace velko::test {
namespace {

using namespace velko::coaching;
using Type = ContextualAction::ActionType;

// Actions written as "icon text", all of one type unless given.
std::vector<ContextualAction> actions(
    const std::vector<std::tuple<std::string, std::string, Type>>& rows) {
    std::vector<ContextualAction> made;
    for (const auto& [icon, text, type] : rows) made.push_back(newAction(icon, text, type));
    return made;
}

TEST(ActionSelection, TheSortIsStableAndByDisplayPriority) {
    // The input is deliberately out of rank: the definition comes last and the two questions are
    // split by a suggestion, so both the ranking and the stability show in the result.
    const auto sorted = sortActionsByPriority(actions({{"1", "follow", Type::followUp},
                                                       {"2", "first question", Type::question},
                                                       {"3", "suggest", Type::suggestion},
                                                       {"4", "second question", Type::question},
                                                       {"5", "explore", Type::exploration},
                                                       {"6", "define", Type::definition}}));
    EXPECT_EQ(textsOf(sorted),
              (std::vector<std::string>{"define", "first question", "second question", "suggest",
                                        "follow", "explore"}));
}

TEST(ActionSelection, ThePickOfThreeVariesTypesAndNeverRepeatsAnIcon) {
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, std::string, Type>> input;
        std::vector<std::string> picked;
    };
    // Traces: in the third case a and b share c's icon, so after c only the 💭 and 🔄 fillers fit;
    // in the fourth, the 💭 filler clashes with mine and 📝 takes its place; in the sixth, f fills
    // the follow-up slot and the insight follows it.
    const Case cases[] = {
        {"a definition goes first, then one of each type",
         {{"💭", "q", Type::question},
          {"💼", "s", Type::suggestion},
          {"🔍", "f", Type::followUp},
          {"📖", "d", Type::definition}},
         {"d", "q", "s"}},
        {"one per preferred type, then the rest in order",
         {{"1", "q1", Type::question},
          {"2", "s", Type::suggestion},
          {"3", "q2", Type::question},
          {"4", "q3", Type::question}},
         {"q1", "s", "q2"}},
        {"three of one icon: that one and two fillers",
         {{"⚡", "a", Type::suggestion}, {"⚡", "b", Type::suggestion}, {"⚡", "c", Type::question}},
         {"c", "What should we discuss next?", "Continue this conversation"}},
        {"a filler whose icon is taken is skipped",
         {{"💭", "mine", Type::suggestion}},
         {"mine", "Continue this conversation", "Summarize key points"}},
        {"an icon taken by the definition is skipped for the question",
         {{"📖", "q", Type::question}, {"📖", "d", Type::definition}},
         {"d", "What should we discuss next?", "Continue this conversation"}},
        {"types beyond the four are taken after them",
         {{"🌟", "insight", Type::insight}, {"🔍", "f", Type::followUp}},
         {"f", "insight", "What should we discuss next?"}},
        {"an action worded like one already taken is skipped, whatever its icon",
         {{"🏷️", "Ask them to elaborate on approval", Type::question},
          {"📊", "Show how this addresses their needs", Type::suggestion},
          {"💭", "Ask them to elaborate on Approval", Type::question}},
         {"Ask them to elaborate on approval", "Show how this addresses their needs",
          "What should we discuss next?"}},
        {"nothing at all: the fillers",
         {},
         {"What should we discuss next?", "Continue this conversation", "Summarize key points"}},
    };
    for (const auto& c : cases) {
        // All cases share one assertion, so the trace names the failing case in the output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textsOf(selectDiverseActions(actions(c.input))), c.picked);
    }
}

TEST(ActionSelection, ThePickIsLogged) {
    LogCapture log;
    // A lone definition leaves two slots, which the first two fillers take, so the logged icons
    // read in pick order.
    selectDiverseActions(actions({{"📖", "d", Type::definition}}));
    EXPECT_TRUE(
        log.contains("🎯 [DIVERSE ACTIONS] Selected 3 actions with emojis: [\"📖\", \"💭\", \"🔄\"]"));
}

TEST(ActionSelection, FillersAreTheFixedThree) {
    const auto picked = selectDiverseActions({});
    ASSERT_EQ(picked.size(), 3U);
    const std::tuple<const char*, const char*, Type> expected[] = {
        {"💭", "What should we discuss next?", Type::question},
        {"🔄", "Continue this conversation", Type::suggestion},
        {"📝", "Summarize key points", Type::suggestion}};
    for (std::size_t i = 0; i < picked.size(); ++i) {
        EXPECT_EQ(picked[i].icon, std::get<0>(expected[i]));
        EXPECT_EQ(picked[i].text, std::get<1>(expected[i]));
        EXPECT_EQ(picked[i].type, std::get<2>(expected[i]));
    }
    // Icon, text and type all match here, so action equality must look past those three fields.
    EXPECT_NE(picked[0], selectDiverseActions({})[0]);  // every filler is a new action
}

}  // namespace
}  // namespace velko::test
