/*
 * Checks the computer-use executor against a fake input device that records each posted event as a
 * string such as "move 2880 540". The Executor fixture runs an action on the environment's task
 * pool and then advances the virtual loop, so timed pauses inside the executor pass without real
 * waiting. refusal() also confirms that a rejected action posted nothing. The cases cover scaling
 * from the model's 1280 by 800 display to the captured frame, each mouse and key action, every
 * refusal code, the tool-use envelope and the built-in self-test click.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"

#include "AutomationFixture.h"
#include "automation/AutomationError.h"

namespace velko::automation::test {
namespace {

using nlohmann::json;

// Runs one action on the pool while virtual time passes, as the agent's worker would.
struct Executor : AutomationFixture {
    std::unique_ptr<ClaudeAutomationManager> agent = makeAgent();
    // A right-hand monitor: the frame's origin is not the root window's.
    ScreenData screen = capturedScreen({1920, 0, 1920, 1080}, "Calendar  Mail");

    // get() is called only after the loop has advanced five seconds, which lets the timed steps
    // inside the action complete first.
    std::string run(const json& action) {
        auto result =
            env.pool.run([&] { return agent->executor().performComputerAction(action, screen); });
        env.loop.advance(std::chrono::seconds(5));
        return result.get();
    }

    // The code and text of the error, and that nothing was posted.
    std::pair<std::int64_t, std::string> refusal(const json& action) {
        // Returns {0, "no error"} when the action succeeds, so a case that expects a refusal fails
        // with a readable pair rather than an empty result.
        try {
            run(action);
        } catch (const AutomationError& e) {
            // The recorder is checked inside the handler to show that a refused action leaves no
            // partial input. For example, "café" must not type "caf" before failing on é.
            EXPECT_TRUE(input.events().empty()) << action.dump();
            return {e.code(), e.what()};
        }
        return {0, "no error"};
    }
};

// Each expected point is the frame origin plus the model coordinate times the frame size over 1280
// by 800. (640, 400) gives 1920 + 640·1.5 = 2880 and 400·1.35 = 540. (1280, 800) would land on
// 3840, 1080, so it is held to the frame's last pixel, 3839, 1079.
TEST(ComputerActionExecutor, ModelPointsAreScaledToTheCapturedScreen) {
    const ScreenRect frame{1920, 0, 1920, 1080};
    struct Case {
        ModelPoint model;
        ScreenPoint screen;
    };
    for (const auto& c : std::vector<Case>{{{0, 0}, {1920, 0}},
                                           {{640, 400}, {2880, 540}},
                                           {{1280, 800}, {3839, 1079}},
                                           {{100, 700}, {2070, 945}}}) {
        EXPECT_EQ(ModelDisplay::toScreen(c.model, frame), c.screen)
            << c.model.x << "," << c.model.y;
    }
}

// A double click repeats the whole move, press and release triple. A drag presses at its start,
// moves while held and releases at its end. The scroll wheel event lists the horizontal step
// before the vertical one, and a scroll with no deltas still posts a zero wheel event.
TEST(ComputerActionExecutor, EachMouseActionDoesWhatItNames) {
    const std::vector<std::pair<json, std::vector<std::string>>> cases = {
        {{{"action", "click"}, {"coordinate", {640, 400}}},
         {"move 2880 540", "down left", "up left"}},
        {{{"action", "right_click"}, {"coordinate", {1280, 800}}},
         {"move 3839 1079", "down right", "up right"}},
        {{{"action", "mouse_move"}, {"coordinate", {100, 700}}}, {"move 2070 945"}},
        // Recognised "Calendar" sends a click without a point to (150, 100).
        {{{"action", "left_click"}, {"coordinate", {1.5, 2}}},
         {"move 2145 135", "down left", "up left"}},
        {{{"action", "double_click"}, {"coordinate", {0, 0}}},
         {"move 1920 0", "down left", "up left", "move 1920 0", "down left", "up left"}},
        {{{"action", "drag"}, {"startCoordinate", {0, 800}}, {"endCoordinate", {1280, 0}}},
         {"move 1920 1079", "down left", "move 3839 0", "up left"}},
        {{{"action", "scroll"}, {"delta_y", 120}, {"delta_x", -40}}, {"wheel -1 3"}},
        {{{"action", "scroll"}}, {"wheel 0 0"}},
    };
    // Each case gets a fresh fixture, so the recorder holds only that action's events. The
    // left_click move traces the recognised point: 1920 + 150·1.5 = 2145 and 100·1.35 = 135.
    for (const auto& [action, events] : cases) {
        Executor f;
        f.run(action);
        EXPECT_EQ(f.input.events(), events) << action.dump();
    }
}

// Typing posts one event per character, the space included. Empty text posts nothing but still
// succeeds with a message. "keypress" reads its key from text, "ENTER" also names Return, and cmd
// shortcuts are sent the same way as ctrl ones, with a lowercase letter.
TEST(ComputerActionExecutor, KeysTypeWhatWasAskedWithControlForShortcuts) {
    const std::vector<std::pair<json, std::vector<std::string>>> cases = {
        {{{"action", "type"}, {"text", "Hi, W!"}},
         {"type H", "type i", "type ,", "type  ", "type W", "type !"}},
        {{{"action", "type"}, {"text", ""}}, {}},
        {{{"action", "key"}, {"key", "Return"}}, {"key Return"}},
        {{{"action", "keypress"}, {"text", "ENTER"}}, {"key Return"}},
        {{{"action", "key"}, {"key", "ctrl+c"}}, {"key c ctrl"}},
        {{{"action", "key_press"}, {"key", "Cmd+N"}}, {"key n ctrl"}},
    };
    for (const auto& [action, events] : cases) {
        Executor f;
        f.run(action);
        EXPECT_EQ(f.input.events(), events) << action.dump();
    }
    Executor f;
    EXPECT_EQ(f.run({{"action", "type"}, {"text", ""}}), "Typed text: ''");
}

// 2006 covers click points that are missing or outside 0..1280 by 0..800, for right and double
// clicks too. 2018 covers a drag whose end leaves the display. 2009, 2010 and 2011 cover missing
// text, a missing key and an unknown key. 2013 covers an unsupported shortcut letter, 2005 an
// unknown action and 2004 an absent action.
TEST(ComputerActionExecutor, RefusalsPostNothing) {
    using Refusal = std::pair<std::int64_t, std::string>;
    const std::vector<std::pair<json, Refusal>> cases = {
        {{{"action", "click"}, {"coordinate", {1281, 10}}},
         {2006, "Click coordinates (1281, 10) are outside screen bounds"}},
        {{{"action", "right_click"}, {"coordinate", {-1, 10}}},
         {2006, "Click coordinates (-1, 10) are outside screen bounds"}},
        {{{"action", "double_click"}}, {2006, "Invalid double-click coordinates"}},
        {{{"action", "double_click"}, {"coordinate", {5, 801}}},
         {2006, "Click coordinates (5, 801) are outside screen bounds"}},
        {{{"action", "drag"}, {"startCoordinate", {0, 0}}, {"endCoordinate", {2000, 0}}},
         {2018, "Invalid drag coordinates"}},
        {{{"action", "type"}, {"text", "café"}}, {2011, "Unknown key: é"}},
        {{{"action", "type"}}, {2009, "No text to type"}},
        {{{"action", "key"}, {"key", "F5"}}, {2011, "Unknown key: F5"}},
        {{{"action", "key"}}, {2010, R"(No key specified in input: {"action":"key"})"}},
        {{{"action", "key"}, {"key", "cmd+x"}}, {2013, "Unknown shortcut key: x"}},
        {{{"action", "wave"}}, {2005, "Unknown action: wave"}},
        {{{"coordinate", {1, 1}}}, {2004, "No action specified"}},
    };
    for (const auto& [action, expected] : cases) {
        Executor f;
        EXPECT_EQ(f.refusal(action), expected) << action.dump();
    }
}

// Input that is not an object is refused with 2002. An input without an action fails with 2004
// before the tool name is looked at, so a browser block with an action fails on its name (2003)
// and one without fails on the action.
TEST(ComputerActionExecutor, ToolUseBlocksAreCheckedBeforeTheirTool) {
    Executor f;
    const auto refusal = [&](const json& block) -> std::pair<std::int64_t, std::string> {
        try {
            f.agent->executor().executeToolUse(block, f.screen);
        } catch (const AutomationError& e) {
            return {e.code(), e.what()};
        }
        return {0, ""};
    };
    EXPECT_EQ(refusal({{"name", "browser"}, {"input", {{"url", "x"}}}}),
              std::make_pair(std::int64_t{2004}, std::string("No action specified in tool use")));
    EXPECT_EQ(refusal({{"name", "browser"}, {"input", {{"action", "click"}}}}),
              std::make_pair(std::int64_t{2003}, std::string("Unknown tool: browser")));
    EXPECT_EQ(refusal({{"name", "computer"}, {"input", "click"}}),
              std::make_pair(std::int64_t{2002}, std::string("Invalid tool use format")));
}

// On an 801 by 601 frame, the model centre (640, 400) maps to 640·801/1280 = 400.6 and 400·601/800
// = 300.5, which are posted as 400, 300. So fractions are dropped, not rounded up. The shared_ptr
// is copied into the pool job, which keeps the agent alive while the job runs.
TEST(ComputerActionExecutor, SelfTestClicksTheScreenCentre) {
    AutomationFixture f;
    f.frame = {0, 0, 801, 601};
    std::shared_ptr agent = f.makeAgent();
    auto result = f.env.pool.run([agent] { return agent->testSimpleClick(); });
    f.env.loop.advance(std::chrono::seconds(1));
    EXPECT_EQ(result.get(), "Clicked at coordinates (640, 400)");
    EXPECT_EQ(f.input.events(), (std::vector<std::string>{"move 400 300", "down left", "up left"}));

    // With input unavailable, the self-test refuses with 3001 and a message that names XTest. It
    // is called straight from the test thread with no time advanced.
    f.inputAvailable = false;
    try {
        f.makeAgent()->testSimpleClick();
        FAIL() << "no error";
    } catch (const AutomationError& e) {
        EXPECT_EQ(e.code(), 3001);
        const std::string what = e.what();
        EXPECT_TRUE(what.starts_with("Accessibility permissions required: ")) << what;
        EXPECT_NE(what.find("XTest"), std::string::npos) << what;
    }
}

}  // namespace
}  // namespace velko::automation::test
