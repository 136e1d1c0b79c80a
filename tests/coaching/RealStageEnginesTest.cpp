/*
 * Runs integrated action generation over the fixture's real stage detector and objection engine,
 * with one scripted fake standing in for every other engine. The test scripts topic words and
 * extracted entities, stores a six-line call as the recent segments, and lets the objection engine
 * hear the price objection in the last line. It then copies that engine's objection history into
 * the integration manager by hand, so the generator sees the objection without the integration
 * hearing it itself. Only after that does it ask for actions and compare their texts and icons.
 */
#include <gtest/gtest.h>

#include <set>

#include "analysis/stages/StageFixture.h"
#include "coaching/CoachingFixture.h"
#include "coaching/EnhancedContextGatherer.h"
#include "coaching/IntegratedActionGenerator.h"
#include "support/TopicRecords.h"

namespace velko::test {
namespace {

using namespace velko::coaching;
using namespace std::chrono_literals;

// The whole generation over the real stage detector and objection engine. Topic intelligence and
// screen understanding are not built: scripted stand-ins answer for them.
class RealStageEnginesTest : public StageFixture, public ::testing::Test {
protected:
    // A single fake fills the three unbuilt slots of the gatherer and is also the generator's
    // second dependency, so scripting it once affects every place it is passed.
    FakeEngines unbuilt;
    stages::ObjectionIntegrationManager integration{loop};
    // The fixture's objection engine and stage detector sit in the first and third slots; the fake
    // fills the rest.
    EnhancedContextGatherer gatherer{{objections, unbuilt, detector, unbuilt, unbuilt},
                                     loop.clock()};
    IntegratedActionGenerator generator{gatherer, unbuilt, integration};

    std::vector<ConversationSegment> salesCall() {
        const std::pair<const char*, const char*> lines[] = {
            {"You",
             "Hi Priya, thanks for joining. My name is Alex and I look after accounts at "
             "Northwind."},
            {"Priya", "Thanks Alex. We run the support team for a retail chain."},
            {"You", "What challenges are you facing with your current tools?"},
            {"Priya", "The biggest problem is onboarding new agents, it takes weeks."},
            {"You",
             "Our platform cuts that to days with guided training and an integration "
             "with your ticketing system."},
            {"Priya",
             "That sounds useful, but honestly it is too expensive for our budget this "
             "year."},
        };
        std::vector<ConversationSegment> call;
        // Each line gets an offset 10 seconds smaller than the one before, from 60s down to 10s,
        // in speaking order.
        auto ago = 60s;
        for (const auto& [speaker, text] : lines) {
            call.push_back(segment(text, ago, std::string(speaker)));
            ago -= 10s;
        }
        return call;
    }
};

TEST_F(RealStageEnginesTest, ASalesCallGetsThreeSensibleActions) {
    unbuilt.topicWords.set({"onboarding", "integration"});
    // The two entities carry confidences 0.9 and 0.8. The person entity supplies the name that
    // appears in the first two expected action texts.
    unbuilt.ruleExtraction.set({{},
                                {test::entityRecord("Priya", EntityType::person, 0.9F),
                                 test::entityRecord("Northwind", EntityType::organization, 0.8F)},
                                0.8F});
    const auto call = salesCall();
    recent.segments.set(call);

    // The memory's analysis hears the objection first; the panel hands it to the integration.
    const auto heard = objections.detectObjections(call.back().text, call).objections;
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().type, ObjectionType::price);
    // Lets the engine's queued work finish before its objection history is read below.
    loop.runUntilIdle();
    integration.isObjectionDetectionActive.set(true);
    integration.recentObjections.set(objections.objectionHistory.get());

    // The stage is detected from the call alone, with empty text. It is kept to check both the
    // expected stage and the icon of the second action.
    const auto stage = detector.detectStage("", call).stage;
    const auto actions = generator.generateIntegratedActions(call);

    // Three actions with three distinct icons show that no source supplied a duplicate.
    ASSERT_EQ(actions.size(), 3U);
    std::set<std::string> icons;
    for (const auto& action : actions) icons.insert(action.icon);
    EXPECT_EQ(icons.size(), 3U);
    // The prospect's own problem, the stage the detector heard, and the objection just raised.
    EXPECT_EQ(stage, ConversationStage::discovery);
    EXPECT_EQ(textsOf(actions), (std::vector<std::string>{
                                    "Ask Priya to elaborate on onboarding",
                                    "Explore Priya's specific challenges",
                                    "Address Price/Budget objection",
                                }));
    // The middle action comes from the stage, so its icon must be the one for the detected stage.
    EXPECT_EQ(actions[1].icon, stageIcon(stage));
}

}  // namespace
}  // namespace velko::test
