/*
 * Tests the observable value types: Published holds a current value and replays it to each new
 * subscriber, Subject only forwards what is sent while someone listens, and Stream operators such
 * as dropFirst, removeDuplicates, filter, debounce and combineLatest shape each subscription's
 * deliveries. Every test builds a ManualMainLoop first, because assignments and sends from worker
 * threads land on it and debounce keeps time on its clock. The cases cover delivery order,
 * assignment from inside a subscriber, subscriptions ended mid-delivery, a Published destroyed
 * while it delivers or before its queued work runs, and reads racing writes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ManualMainLoop.h"
#include "platform/Published.h"
#include "platform/Subject.h"
#include "platform/TaskPool.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// Builds a subscriber that records every value it gets; it holds the vector by reference, so the
// vector must outlive the subscription.
template <class T>
auto appendTo(std::vector<T>& values) {
    return [&values](const T& value) { values.push_back(value); };
}

// Each subscriber first gets the current 1 at subscribe (a1, b1); then both `count = 2` and
// `set(2)` deliver to both subscribers, although the second leaves the value unchanged, so
// Published itself drops no repeats.
TEST(Published, SubscribersGetTheCurrentValueThenEveryAssignmentInSubscriptionOrder) {
    ManualMainLoop loop;
    Published<int> count(1);
    std::vector<std::string> seen;
    auto first = count.subscribe([&](int v) { seen.push_back("a" + std::to_string(v)); });
    auto second = count.subscribe([&](int v) { seen.push_back("b" + std::to_string(v)); });
    count = 2;
    count.set(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a2", "b2"}));
    EXPECT_EQ(count.get(), 2);
    EXPECT_EQ(*count, 2);
}

// Each case starts from Published(1) and assigns 1, 2, 2, 1, so the raw sequence is 1 (the
// replayed current value), 1, 2, 2, 1; the expected lists show how each chain filters it.
TEST(Published, OperatorsFilterTheValuesOfEachSubscription) {
    ManualMainLoop loop;
    struct Case {
        const char* name;
        std::function<Stream<int>(Stream<int>)> chain;
        std::vector<int> expected;
    };
    // Order matters: removeDuplicates drops only consecutive repeats (1,1,2,2,1 becomes 1,2,1), so
    // dropFirst before it gives 1,2,1, while after it the first survivor goes too, leaving 2,1.
    const std::vector<Case> cases = {
        {"plain", [](Stream<int> s) { return s; }, {1, 1, 2, 2, 1}},
        {"dropFirst", [](Stream<int> s) { return s.dropFirst(); }, {1, 2, 2, 1}},
        {"dropFirst(3)", [](Stream<int> s) { return s.dropFirst(3); }, {2, 1}},
        {"removeDuplicates", [](Stream<int> s) { return s.removeDuplicates(); }, {1, 2, 1}},
        {"dropFirst.removeDuplicates",
         [](Stream<int> s) { return s.dropFirst().removeDuplicates(); },
         {1, 2, 1}},
        {"removeDuplicates.dropFirst",
         [](Stream<int> s) { return s.removeDuplicates().dropFirst(); },
         {2, 1}},
        {"filter", [](Stream<int> s) { return s.filter([](int v) { return v > 1; }); }, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Published<int> value(1);
        std::vector<int> seen;
        // A fresh Published per case means each chain starts with new operator state.
        auto subscription = c.chain(value.stream()).subscribe(appendTo(seen));
        for (int v : {1, 2, 2, 1}) value = v;
        EXPECT_EQ(seen, c.expected);
    }
}

// combineLatest sends nothing until both sides have a value, and the Subject has none until its
// first send.
TEST(Published, CombineLatestPairsTheLatestOfBothOnceEachHasAValue) {
    ManualMainLoop loop;
    Published<int> number(1);
    Subject<std::string> word;
    std::vector<std::pair<int, std::string>> seen;
    auto subscription = combineLatest(number.stream(), word.stream()).subscribe(appendTo(seen));
    number = 2;  // nothing yet: the word has none
    word.send("a");
    number = 3;
    word.send("b");
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{2, "a"}, {3, "a"}, {3, "b"}}));

    // Two Published streams pair their current values at once; ending the subscription ends both.
    Published<bool> flag(true);
    std::vector<std::pair<int, bool>> pairs;
    // Both sources are Published, so the current values pair at once and the subscriber gets {3,
    // true} during subscribe.
    auto both = combineLatest(number.stream(), flag.stream()).subscribe(appendTo(pairs));
    EXPECT_EQ(pairs, (std::vector<std::pair<int, bool>>{{3, true}}));
    // Resetting the combined subscription ends it on both sources; the next two assignments add
    // nothing.
    both.reset();
    number = 4;
    flag = false;
    EXPECT_EQ(pairs.size(), 1U);
}

// `changes` is only a description; each subscribe builds its own dropFirst and removeDuplicates
// state.
TEST(Published, EachSubscriptionOfAStreamHasItsOwnOperatorState) {
    ManualMainLoop loop;
    Published<int> value(0);
    const auto changes = value.stream().dropFirst().removeDuplicates();
    std::vector<int> early, late;
    auto first = changes.subscribe(appendTo(early));
    value = 1;
    // `late` subscribes with the value already at 1: it drops that replay, then the repeated
    // assignment of 1 reaches it because its removeDuplicates has seen nothing yet, while `early`
    // drops it as a repeat.
    auto second = changes.subscribe(appendTo(late));
    value = 1;
    value = 2;
    EXPECT_EQ(early, (std::vector<int>{1, 2}));
    EXPECT_EQ(late, (std::vector<int>{1, 2}));
}

// The wait restarts with every value: "p" at 0 ms, "pr" at 100 ms, "pri" at 200 ms, so "pri"
// arrives at 200 + 300 = 500 ms and nothing at 499 ms; dropFirst keeps the replayed empty string
// out of the debouncer.
TEST(Published, DebounceDeliversTheLastValueOnceTheValuesPauseOnTheVirtualClock) {
    ManualMainLoop loop;
    Published<std::string> query;
    const auto start = loop.clock().now();
    std::vector<std::pair<double, std::string>> seen;
    auto subscription =
        query.stream().dropFirst().debounce(300ms, loop).subscribe([&](const std::string& q) {
            seen.emplace_back(toSeconds(loop.clock().now() - start), q);
        });

    query = "p";
    loop.advance(100ms);
    query = "pr";
    loop.advance(100ms);
    query = "pri";
    loop.advance(299ms);
    EXPECT_TRUE(seen.empty());
    loop.advance(1ms);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_DOUBLE_EQ(seen[0].first, 0.5);
    EXPECT_EQ(seen[0].second, "pri");

    // After delivery no timer remains to fire again, so five more seconds bring nothing.
    loop.advance(5s);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(Published, EndingADebouncedSubscriptionDropsTheValueStillWaiting) {
    ManualMainLoop loop;
    Published<int> value(0);
    std::vector<int> seen;
    // Without dropFirst the replayed 0 and the later 1 both reach the debouncer.
    auto subscription = value.stream().debounce(300ms, loop).subscribe(appendTo(seen));
    value = 1;
    subscription.reset();
    loop.advance(1s);
    EXPECT_TRUE(seen.empty());
    // No timer is left pending, so ending the subscription removes its timer rather than leaving
    // one that fires into nothing.
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

// The assignment of 10 made inside `clamp` reaches subscribers only after the delivery of 42 has
// reached every one, so view42 comes before clamp10; 10 is not above 10, which ends the chain.
TEST(Published, AnAssignmentFromASubscriberReachesEverySubscriberAfterTheCurrentOne) {
    ManualMainLoop loop;
    Published<int> value(0);
    std::vector<std::string> seen;
    auto clamp = value.stream().dropFirst().subscribe([&](int v) {
        seen.push_back("clamp" + std::to_string(v));
        if (v > 10) value = 10;
    });
    auto view = value.stream().dropFirst().subscribe(
        [&](int v) { seen.push_back("view" + std::to_string(v)); });
    value = 42;
    EXPECT_EQ(seen, (std::vector<std::string>{"clamp42", "view42", "clamp10", "view10"}));
    EXPECT_EQ(value.get(), 10);
}

// `first` ends `second` before `second` is reached in the same delivery, so `second` never runs,
// neither for 1 nor for 2.
TEST(Published, ASubscriptionEndedByAnotherSubscriberMissesTheRestOfTheDelivery) {
    ManualMainLoop loop;
    Published<int> value(0);
    std::vector<int> seen;
    Subscription second;
    auto first = value.stream().dropFirst().subscribe([&](int) { second.reset(); });
    second = value.stream().dropFirst().subscribe(appendTo(seen));
    value = 1;
    value = 2;
    EXPECT_TRUE(seen.empty());
}

// An assignment on a worker is queued for the main loop: until the loop runs, get() still returns
// 0 and no subscriber has run.
TEST(Published, AssignmentFromAWorkerIsDeliveredOnTheMainLoop) {
    ManualMainLoop loop;
    TaskPool pool;
    Published<int> value(0);
    std::vector<std::thread::id> threads;
    auto subscription = value.stream().dropFirst().subscribe(
        [&](int) { threads.push_back(std::this_thread::get_id()); });

    pool.run([&] {
            value = 7;
            return value.get();
        })
        .get();
    EXPECT_EQ(value.get(), 0);
    EXPECT_TRUE(threads.empty());

    // Running the loop applies the 7 and calls the subscriber once, on this thread.
    loop.runUntilIdle();
    EXPECT_EQ(value.get(), 7);
    EXPECT_EQ(threads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

// Four workers read while this thread assigns strings of 1 to 7 characters; an empty read would
// mean a torn or half-made value.
TEST(Published, ReadsFromWorkersWhileTheMainThreadAssigns) {
    ManualMainLoop loop;
    TaskPool pool;
    Published<std::string> text("a");
    std::vector<Future<bool>> readers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(pool.run([&] {
            bool wellFormed = true;
            for (int n = 0; n < 1000; ++n) wellFormed &= !text.get().empty();
            return wellFormed;
        }));
    }
    for (int n = 0; n < 1000; ++n) text = std::string(static_cast<size_t>(n % 7 + 1), 'x');
    for (auto& reader : readers) EXPECT_TRUE(reader.get());
}

// The worker's assignment is queued, and the Published is destroyed before the loop runs it; the
// queued assignment then delivers nothing, and the subscription ends after its source is gone.
TEST(Published, SubscriptionsAndQueuedAssignmentsMayOutliveThePublished) {
    ManualMainLoop loop;
    TaskPool pool;
    std::vector<int> seen;
    Subscription subscription;
    {
        Published<int> value(0);
        subscription = value.stream().dropFirst().subscribe(appendTo(seen));
        pool.run([&] { value = 1; }).get();
    }
    loop.runUntilIdle();
    subscription.reset();
    EXPECT_TRUE(seen.empty());
}

// `closer` destroys the Published during the delivery of 1; `later`, next in order, still receives
// that 1.
TEST(Published, ASubscriberMayDestroyThePublishedDuringDelivery) {
    ManualMainLoop loop;
    auto value = std::make_unique<Published<int>>(0);
    std::vector<int> seen;
    auto closer = value->stream().dropFirst().subscribe([&](int) { value.reset(); });
    auto later = value->stream().dropFirst().subscribe(appendTo(seen));
    *value = 1;
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(seen, (std::vector<int>{1}));
}

// A Subject has no current value: the first send reaches no one, and a new subscriber gets nothing
// at subscribe.
TEST(Subject, SendsOnlyToSubscribersPresentAtTheTime) {
    ManualMainLoop loop;
    Subject<std::string> events;
    std::vector<std::string> early, late;
    events.send("before anyone");
    auto first = events.subscribe(appendTo(early));
    events.send("one");
    // removeDuplicates applies only to `late`, so `early` sees "two" twice and `late` once.
    auto second = events.stream().removeDuplicates().subscribe(appendTo(late));
    events.send("two");
    events.send("two");
    first.reset();
    events.send("three");
    EXPECT_EQ(early, (std::vector<std::string>{"one", "two", "two"}));
    EXPECT_EQ(late, (std::vector<std::string>{"two", "three"}));
}

// Signal sends std::monostate; a send on the main thread arrives at once, a send from a worker
// waits for the loop.
TEST(Subject, SignalCarriesNothingAndSendsFromWorkersArriveOnTheMainLoop) {
    ManualMainLoop loop;
    TaskPool pool;
    Signal stopped;
    std::vector<std::thread::id> threads;
    auto subscription =
        stopped.subscribe([&](std::monostate) { threads.push_back(std::this_thread::get_id()); });
    stopped.send();
    pool.run([&] { stopped.send(); }).get();
    EXPECT_EQ(threads.size(), 1u);
    loop.runUntilIdle();
    EXPECT_EQ(threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

}  // namespace
}  // namespace velko
