/*
 * Checks the agent loop of ClaudeAutomationManager against a fake HTTP server, with the test's
 * main loop driving virtual time. The Loop fixture makes an agent and can answer every message
 * request alike, noting in a shared Arrivals object when each request came. start runs
 * runAgentLoop on the pool's worker, and the test must then advance virtual time, since the
 * worker's pauses end only on that clock. Each case reads the run's result or error, the requests
 * the server recorded, the input events sent and the hot-key calls, which must be one suspend and
 * one restore on every way out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>
#include "platform/Json.h"

#include "AutomationFixture.h"
#include "automation/AutomationError.h"
#include "platform/Future.h"

namespace velko::automation::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using velko::test::CannedResponse;

// Builds one tool_use block for the "computer" tool; a list of these in an answer's content makes
// the agent carry out each action.
json toolUse(const std::string& id, json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", "computer"}, {"input", std::move(input)}};
}

// The virtual times the requests arrived at, noted on the server's threads. Shared with the
// server's handler, which outlives the fixture's own members.
class Arrivals {
public:
    // Takes the lock because the server's handler threads call this while the test thread may
    // read.
    void note(TimePoint at) {
        std::lock_guard lock(mutex_);
        times_.push_back(at);
    }
    // Returns a copy made under the lock, so the caller can go through it without holding the
    // lock.
    std::vector<TimePoint> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<TimePoint> times_;
};

// The agent is made at construction from the fixture's own parts; arrivals is a shared_ptr so that
// a handler can keep its own copy.
struct Loop : AutomationFixture {
    std::shared_ptr<ClaudeAutomationManager> agent = makeAgent();
    std::shared_ptr<Arrivals> arrivals = std::make_shared<Arrivals>();

    // Answers every request with `answer`, noting the virtual time it arrived.
    void answerAlways(json answer) {
        // The answer is captured by value, so every request gets the same body, dumped afresh each
        // time.
        server.on("POST", "/v1/messages",
                  [arrivals = arrivals, &clock = env.loop.clock(),
                   answer](const velko::test::RecordedRequest&) {
                      arrivals->note(clock.now());
                      return CannedResponse::json(answer.dump());
                  });
    }

    // The lambda holds its own copy of the agent's shared_ptr, so the agent lives as long as the
    // run does. The Future is ready only after the test lets virtual time pass.
    Future<ClaudeAutomationResponse> start(std::string task = "Open Mail") {
        return env.pool.run([shared = agent, task] { return shared->runAgentLoop(task); });
    }

    // Lets virtual time pass, a tenth of a second at a time, until the run is over: each step
    // wakes the worker from at least one of its pauses (an answer typing 2,000 characters makes
    // as many).
    template <class T>
    T finish(const Future<T>& run) {
        // Stops after 20,000 steps, that is 2,000 s of virtual time, even if the run is still not
        // ready.
        for (int i = 0; i < 20000 && !run.isReady(); ++i) env.loop.advance(100ms);
        return run.get();
    }

    // at() throws if fewer than index + 1 requests were recorded.
    json requestBody(std::size_t index) const {
        return json::parse(server.requests().at(index).body);
    }
};

// Every answer asks for a click, so only the limit of ten iterations ends the run; 120 s of
// virtual time covers ten requests at least 3 s apart.
TEST(AgentLoop, TenRequestsThreeSecondsApartWithTheHistoryGrowing) {
    Loop f;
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
        // The task message, then one assistant answer and one user tool_result for each earlier
        // round: request 0 holds 1 message, request 9 holds 19.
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
    // The whole run captures the screen once and suspends and restores the hot keys once, not once
    // per round.
    EXPECT_EQ(f.captures, 1);
    EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
}

// A text-only answer ends the loop after its first request, and the run reports it may be
// incomplete instead of success.
TEST(AgentLoop, AnAnswerWithoutToolUseEndsAfterOneRequest) {
    Loop f;
    f.answerAlways({{"content", json::array({{{"type", "text"}, {"text", "Done"}}})}});
    auto run = f.start();
    f.env.loop.advance(10s);
    const auto response = run.get();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.responseText, "Completed 0 actions in 1 iterations");
    EXPECT_EQ(response.error, "Task may be incomplete");
    EXPECT_EQ(f.server.requestCount(), 1U);
}

// Each case makes the run throw an AutomationError with its own code, and the hot keys still come
// back afterwards.
TEST(AgentLoop, TheHotKeysComeBackOnEveryWayOut) {
    struct Case {
        const char* name;
        std::function<void(Loop&)> arrange;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"unknown action",
         [](Loop& f) {
             f.answerAlways({{"content", json::array({toolUse("a", {{"action", "click"}}),
                                                      toolUse("b", {{"action", "wave"}})})}});
         },
         2005},
        {"answer without content",
         [](Loop& f) {
             // An answer with no "content" field gives code 2001.
             f.answerAlways({{"id", "msg"}});
         },
         2001},
        {"status 401",
         [](Loop& f) {
             // No handler is registered here, so every request gets the default 401 answer, whose
             // status becomes the error code.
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
        EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
    }
}

// waitForRequests waits in real time for the worker's first request before any virtual time is
// advanced.
TEST(AgentLoop, CancellingEndsThePauseWithTheHotKeysRestored) {
    Loop f;
    f.answerAlways({{"content", json::array({toolUse(
                                    "a", {{"action", "mouse_move"}, {"coordinate", {1, 1}}})})}});
    auto run = f.start();
    ASSERT_TRUE(f.server.waitForRequests(1, 10s));
    f.env.loop.advance(1s);  // past the action's pause, into the 3 s wait
    f.cancellation.cancel();
    // Cancelling during the wait makes get() throw CancelledError, and no second request follows.
    EXPECT_THROW(run.get(), CancelledError);
    EXPECT_EQ(f.server.requestCount(), 1U);
    EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
}

// Without a key no entry of the agent captures the screen or sends anything: the one-shot request
// (⌘8, ⌘9) and the loop (⌘P) fail first with the missing key; the click self-test (⌘H) needs
// neither.
TEST(AgentLoop, WithoutAKeyNoEntryCapturesOrSendsAnything) {
    // keys names the shortcut of the entry; outcome is what run must return.
    struct Entry {
        const char* keys;
        std::function<std::string(ClaudeAutomationManager&)> run;
        std::string outcome;
    };
    // Wraps a call so that a thrown AutomationError becomes "code message", and a normal return
    // becomes "no error".
    const auto failure = [](auto call) {
        return [call](ClaudeAutomationManager& agent) -> std::string {
            try {
                call(agent);
                return "no error";
            } catch (const AutomationError& e) {
                return std::to_string(e.code()) + " " + e.what();
            }
        };
    };
    const std::vector<Entry> entries{
        {"⌘8, ⌘9", failure([](auto& agent) { agent.executeAutomation("Open Calendar", "test"); }),
         "1000 No Anthropic API key configured"},
        {"⌘P", failure([](auto& agent) { agent.runAgentLoop("Open Mail"); }),
         "1000 No Anthropic API key configured"},
        {"⌘H", [](auto& agent) { return agent.testSimpleClick(); },
         "Clicked at coordinates (640, 400)"},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.keys);
        Loop f;
        // An agent made with an empty key.
        const std::shared_ptr<ClaudeAutomationManager> agent = f.makeAgent("");
        // finish advances virtual time, since the ⌘H click has pauses of its own on the pool's
        // worker.
        EXPECT_EQ(f.finish(f.env.pool.run([&] { return entry.run(*agent); })), entry.outcome);
        EXPECT_EQ(f.captures, 0);
        EXPECT_EQ(f.server.requestCount(), 0U);
    }
}

// One answer is weighed before any of it is done: past ten actions, or past 2,000 characters to
// type, the run stops with nothing of that answer typed or clicked; at the bounds it goes on.
TEST(AgentLoop, AnAnswerPastTheBoundsStopsTheRunBeforeAnyOfIt) {
    // count click actions in one answer, e.g. 11 for the case over the bound.
    const auto clicks = [](int count) {
        json content = json::array();
        for (int i = 0; i < count; ++i) {
            content.push_back(toolUse("c" + std::to_string(i),
                                      {{"action", "click"}, {"coordinate", {640, 400}}}));
        }
        return content;
    };
    // One type action with the given number of characters.
    const auto typing = [](std::size_t characters) {
        return json::array(
            {toolUse("t", {{"action", "type"}, {"text", std::string(characters, 'a')}})});
    };
    struct Case {
        const char* name;
        json content;
        std::string error;  // empty: the answer is carried out
    };
    const std::vector<Case> cases{
        {"eleven clicks", clicks(11),
         "Stopped: one answer asked for 11 actions, more than the 10 allowed. Nothing of it was "
         "carried out."},
        {"2,001 characters", typing(2001),
         "Stopped: one answer asked to type 2001 characters, more than the 2000 allowed. Nothing "
         "of it was carried out."},
        {"ten clicks", clicks(10), ""},
        {"2,000 characters", typing(2000), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop f;
        bool first = true;
        // The first request gets the case's content and every later one a plain "Done", so a case
        // that is carried out ends on its second request; first is a copy kept in the mutable
        // lambda.
        f.server.on(
            "POST", "/v1/messages",
            [content = c.content, first](const velko::test::RecordedRequest&) mutable {
                const json answer = {
                    {"content",
                     first ? content : json::array({{{"type", "text"}, {"text", "Done"}}})}};
                first = false;
                return CannedResponse::json(answer.dump());
            });
        auto run = f.start();
        if (c.error.empty()) {
            EXPECT_TRUE(f.finish(run).success);
            // A carried-out answer leaves input events behind; a refused one leaves none and sends
            // only its one request.
            EXPECT_FALSE(f.input.events().empty());
        } else {
            try {
                f.finish(run);
                ADD_FAILURE() << "no error";
            } catch (const AutomationError& e) {
                EXPECT_STREQ(e.what(), c.error.c_str());
            }
            EXPECT_TRUE(f.input.events().empty());
            EXPECT_EQ(f.server.requestCount(), 1U);
        }
        EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
    }
}

// A stop that comes while a click holds the button down lets it go before the run ends.
TEST(AgentLoop, AStopDuringAClickReleasesTheButton) {
    // Each answer asks for a single click, whose button press the test waits for.
    Loop f;
    f.answerAlways({{"content", json::array({toolUse(
                                    "a", {{"action", "click"}, {"coordinate", {640, 400}}})})}});
    auto run = f.start();
    const auto buttonDown = [&] {
        const auto events = f.input.events();
        return !events.empty() && events.back() == "down left";
    };
    // Polls the recorded input until the last event is a left-button press, for at most 10 s.
    ASSERT_TRUE(f.env.loop.runUntil(buttonDown, 10s));
    f.cancellation.cancel();
    EXPECT_THROW(run.get(), CancelledError);
    // The release must be the last event sent after the cancel.
    EXPECT_EQ(f.input.events().back(), "up left");
    EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
}

}  // namespace
}  // namespace velko::automation::test
