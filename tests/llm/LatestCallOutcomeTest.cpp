#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "llm/LatestCallOutcome.h"
#include "platform/ManualMainLoop.h"

namespace velko::test {
namespace {

// The outage line follows the newest call to end: a slow call that fails after a newer one was
// answered (or answers after a newer one failed) changes nothing.
TEST(LatestCallOutcome, TheNewestCallToEndDecides) {
    struct Ended {
        char call;  // 'a' started first, then 'b', then 'c'
        bool answered;
    };
    struct Case {
        const char* what;
        std::vector<Ended> ends;
        bool answered;
        std::vector<bool> seen;  // what the published value went through
    };
    // clang-format off
    const std::vector<Case> cases{
        {"nothing asked yet",                       {},                                    true,  {true}},
        {"one failure",                             {{'a', false}},                        false, {true, false}},
        {"a failure, then a newer answer",          {{'a', false}, {'b', true}},           true,  {true, false, true}},
        {"an answer, then an older time-out",       {{'b', true}, {'a', false}},           true,  {true}},
        {"a failure, then an older late answer",    {{'b', false}, {'a', true}},           false, {true, false}},
        {"three overlapping, the oldest ends last", {{'b', false}, {'c', true}, {'a', false}}, true, {true, false, true}},
        {"in order, the last one fails",            {{'a', true}, {'b', true}, {'c', false}}, false, {true, false}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualMainLoop loop;
        LatestCallOutcome outcome(loop);
        std::vector<bool> seen;
        auto subscription = outcome.answered().subscribe([&](bool answered) {
            if (seen.empty() || seen.back() != answered) seen.push_back(answered);
        });
        std::map<char, std::uint64_t> tickets;
        for (const char call : {'a', 'b', 'c'}) tickets[call] = outcome.start();
        for (const auto& end : c.ends) outcome.settle(tickets.at(end.call), end.answered);
        loop.runUntilIdle();
        EXPECT_EQ(outcome.answered().get(), c.answered);
        EXPECT_EQ(seen, c.seen);
    }
}

// At the end of an account the outage line starts over as on a new outcome, and the calls asked
// for the user who left change nothing when they end, whatever their outcome.
TEST(LatestCallOutcome, TheEndOfAnAccountStartsOverAndSilencesItsCalls) {
    struct Case {
        const char* what;
        // "a+" starts call a, "a ok" / "a fails" ends it, "end" ends the account.
        std::vector<std::string> steps;
        bool answered;
        bool toldOfEveryLaterCall;  // every call settled after the end was the next user's
    };
    // clang-format off
    const std::vector<Case> cases{
        {"a failure, then the end",                 {"a+", "a fails", "end"},                 true,  true},
        {"a failing after the end",                 {"a+", "end", "a fails"},                 true,  false},
        {"a newer answer, then the old one fails",  {"a+", "end", "b+", "b ok", "a fails"},   true,  false},
        {"a newer failure, then the old answer",    {"a+", "end", "b+", "b fails", "a ok"},   false, false},
        {"the next user's own failure",             {"a+", "a fails", "end", "b+", "b fails"}, false, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualMainLoop loop;
        LatestCallOutcome outcome(loop);
        std::map<char, std::uint64_t> tickets;
        bool afterTheEnd = false;
        bool toldOfEveryLaterCall = true;
        for (const std::string& step : c.steps) {
            if (step == "end") {
                outcome.endAccount();
                afterTheEnd = true;
                EXPECT_TRUE(outcome.answered().get()) << "as on a new outcome";
            } else if (step.ends_with('+')) {
                tickets[step[0]] = outcome.start();
            } else {
                const bool told = outcome.settle(tickets.at(step[0]), step.ends_with("ok"));
                if (afterTheEnd) toldOfEveryLaterCall = toldOfEveryLaterCall && told;
            }
        }
        loop.runUntilIdle();
        EXPECT_EQ(outcome.answered().get(), c.answered);
        EXPECT_EQ(toldOfEveryLaterCall, c.toldOfEveryLaterCall);
    }
}

// A call that failed on a worker just before the user left is still on its way to the main loop
// when the account ends: the next user starts with the model answering, and their own failure
// is a change that is told.
TEST(LatestCallOutcome, AFailureOnItsWayWhenTheAccountEndsIsNotTheNextUsers) {
    ManualMainLoop loop;
    LatestCallOutcome outcome(loop);
    std::vector<bool> seen;
    auto subscription =
        outcome.answered().subscribe([&](bool answered) { seen.push_back(answered); });
    const auto settleOnAWorker = [&](std::uint64_t ticket) {
        std::thread([&] { EXPECT_TRUE(outcome.settle(ticket, false)); }).join();
    };
    settleOnAWorker(outcome.start());
    outcome.endAccount();
    loop.runUntilIdle();
    EXPECT_TRUE(outcome.answered().get());

    seen.clear();
    settleOnAWorker(outcome.start());
    loop.runUntilIdle();
    EXPECT_FALSE(outcome.answered().get());
    EXPECT_EQ(seen, std::vector<bool>{false});
}

}  // namespace
}  // namespace velko::test
