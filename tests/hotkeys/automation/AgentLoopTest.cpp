/*
 * Drives the automation manager's agent loop against a fake HTTP server on a virtual clock. The
 * Loop fixture answers every POST to /v1/messages with one canned JSON body and notes when each
 * request arrived. start runs runAgentLoop on the pool, so the test thread can advance the clock
 * while the loop waits, and the result comes back through the returned future. The tests check the
 * cap of ten rounds, the spacing between requests, the message history sent each round, the error
 * code of each way out, and that hot keys are suspended once and restored once whatever happens.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>
#include "platform/Json.h"

#include "AutomationFixture.h"
#include "hotkeys/automation/AutomationError.h"
#include "platform/Future.h"

namespace velko::automation::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using velko::test::CannedResponse;

// Builds one tool_use block for the tool named computer, the form the loop reads its actions from.
json toolUse(const std::string& id, json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", "computer"}, {"input", std::move(input)}};
}

// The virtual times the requests arrived at, noted on the server's threads. Shared with the
// server's handler, which outlives the fixture's own members.
class Arrivals {
public:
    // The server's threads call note while the test thread calls times, so both take the mutex.
    // times returns a copy, so callers never read the vector unlocked.
    void note(TimePoint at) {
        std::lock_guard lock(mutex_);
        times_.push_back(at);
    }
    std::vector<TimePoint> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<TimePoint> times_;
};

struct Loop : AutomationFixture {
    // Both are shared pointers so the pool task and the server handler can keep them alive on
    // their own.
    std::shared_ptr<ClaudeAutomationManager> agent = makeAgent();
    std::shared_ptr<Arrivals> arrivals = std::make_shared<Arrivals>();

    // Answers every request with `answer`, noting the virtual time it arrived.
    void answerAlways(json answer) {
        // arrivals is captured by value and the clock by reference. answer is copied into the
        // handler, so every request gets the same dumped body.
        server.on("POST", "/v1/messages",
                  [arrivals = arrivals, &clock = env.loop.clock(),
                   answer](const velko::test::RecordedRequest&) {
                      arrivals->note(clock.now());
                      return CannedResponse::json(answer.dump());
                  });
    }

    Future<ClaudeAutomationResponse> start(std::string task = "Open Mail") {
        // Captures the shared agent rather than this, keeping the manager alive for as long as the
        // pool runs the loop.
        return env.pool.run([shared = agent, task] { return shared->runAgentLoop(task); });
    }

    json requestBody(std::size_t index) const {
        return json::parse(server.requests().at(index).body);
    }
};

TEST(AgentLoop, TenRequestsThreeSecondsApartWithTheHistoryGrowing) {
    Loop f;
    // Every answer holds a tool use, so the loop never ends on its own and stops only at ten
    // rounds. 120 s of virtual time covers ten rounds at least 3 s apart.
    f.answerAlways(
        {{"content",
          json::array({{{"type", "text"}, {"text", "Clicking"}},
                       toolUse("tool-1", {{"action", "click"}, {"coordinate", {640, 400}}})})}});
    auto run = f.start();
    f.env.loop.advance(120s);
    const auto response = run.get();

    EXPECT_TRUE(response.success);
    EXPECT_EQ(response.responseText, "Completed 10 actions in 10 iterations");
    EXPECT_EQ(response.estimatedSteps, 10);
    EXPECT_EQ(response.actionsTaken,
              std::vector<std::string>(10, "Clicked at coordinates (640, 400)"));
    ASSERT_EQ(f.server.requestCount(), 10U);
    const auto times = f.arrivals->times();
    ASSERT_EQ(times.size(), 10U);
    for (std::size_t i = 0; i < 10; ++i) {
        // Request i carries the task plus an assistant turn and a tool-result turn for each
        // earlier round, so 1 + 2i messages: 1, 3, 5, up to 19 for the tenth.
        EXPECT_EQ(f.requestBody(i)["messages"].size(), 1 + 2 * i) << i;
        if (i > 0) {
            EXPECT_GE(times[i] - times[i - 1], 3s) << i;
        }
    }
    const auto last = f.requestBody(9)["messages"];
    EXPECT_EQ(last[1]["role"], "assistant");
    const auto results =
        json::parse(R"j({"role":"user","content":[{"type":"tool_result","tool_use_id":"tool-1",)j"
                    R"j("content":"Action completed: Clicked at coordinates (640, 400)"}]})j");
    EXPECT_EQ(last[2], results);
    // The screen is captured once for the whole run, not once per round.
    EXPECT_EQ(f.captures, 1);
    EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
}

TEST(AgentLoop, AnAnswerWithoutToolUseEndsAfterOneRequest) {
    Loop f;
    // An answer with text only ends the loop after one request, and the run reports failure with
    // zero actions.
    f.answerAlways({{"content", json::array({{{"type", "text"}, {"text", "Done"}}})}});
    auto run = f.start();
    f.env.loop.advance(10s);
    const auto response = run.get();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.responseText, "Completed 0 actions in 1 iterations");
    EXPECT_EQ(response.error, "Task may be incomplete");
    EXPECT_EQ(f.server.requestCount(), 1U);
}

TEST(AgentLoop, TheHotKeysComeBackOnEveryWayOut) {
    struct Case {
        const char* name;
        std::function<void(Loop&)> arrange;
        std::int64_t code;
    };
    // Each case ends the run by a different path with its own code. The paths are an unknown
    // action after a valid one (2005), an answer without content (2001), an HTTP 401 passed
    // through as its status, and input injection being unavailable (3001).
    const std::vector<Case> cases = {
        {"unknown action",
         [](Loop& f) {
             f.answerAlways({{"content", json::array({toolUse("a", {{"action", "click"}}),
                                                      toolUse("b", {{"action", "wave"}})})}});
         },
         2005},
        {"answer without content",
         [](Loop& f) {
             f.answerAlways({{"id", "msg"}});
         },
         2001},
        {"status 401",
         [](Loop& f) {
             f.server.setDefaultResponse(
                 CannedResponse::json(R"({"error":{"message":"no"}})", 401));
         },
         401},
        {"no XTest", [](Loop& f) { f.inputAvailable = false; }, 3001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop f;
        c.arrange(f);
        auto run = f.start();
        f.env.loop.advance(10s);
        try {
            run.get();
            ADD_FAILURE() << "no error";
        } catch (const AutomationError& e) {
            EXPECT_EQ(e.code(), c.code);
        }
        // Whatever the error, the one suspend must be matched by exactly one restore.
        EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
    }
}

TEST(AgentLoop, CancellingEndsThePauseWithTheHotKeysRestored) {
    Loop f;
    f.answerAlways({{"content", json::array({toolUse(
                                    "a", {{"action", "mouse_move"}, {"coordinate", {1, 1}}})})}});
    auto run = f.start();
    // waitForRequests waits in real time until the pool thread has sent the first request; only
    // after that does advancing the virtual clock move that run along.
    ASSERT_TRUE(f.server.waitForRequests(1, 10s));
    f.env.loop.advance(1s);  // past the action's pause, into the 3 s wait
    // Cancelling inside the wait must throw CancelledError, send no second request and still
    // restore the hot keys.
    f.cancellation.cancel();
    EXPECT_THROW(run.get(), CancelledError);
    EXPECT_EQ(f.server.requestCount(), 1U);
    EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
}

}  // namespace
}  // namespace velko::automation::test
