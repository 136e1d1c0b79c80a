#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"

namespace velko {

// A way to subscribe to the values of a Published or a Subject, possibly through operators:
//     auto sub = model.query.stream().dropFirst().debounce(seconds(0.3), loop).subscribe(search);
// A Stream is only a recipe: every subscribe() builds its own chain, with its own operator state,
// and the Subscription it answers ends the whole chain. Values arrive on the main thread.
template <class T>
class Stream {
public:
    using Handler = std::function<void(const T&)>;
    using Source = std::function<Subscription(Handler)>;

    explicit Stream(Source source) : source_(std::move(source)) {}

    [[nodiscard]] Subscription subscribe(Handler handler) const {
        return source_(std::move(handler));
    }

    // Skips the first `count` values; on a Published, the current value handed out at once.
    Stream dropFirst(std::size_t count = 1) const {
        return through([count](Handler next) -> Handler {
            return [left = count, next = std::move(next)](const T& value) mutable {
                if (left > 0) {
                    --left;
                    return;
                }
                next(value);
            };
        });
    }

    // Skips a value equal to the last one passed on.
    Stream removeDuplicates() const requires std::equality_comparable<T> {
        return through([](Handler next) -> Handler {
            return [last = std::optional<T>(), next = std::move(next)](const T& value) mutable {
                if (last && *last == value) return;
                last = value;
                next(value);
            };
        });
    }

    // Passes on only the values for which `keep` answers true.
    template <class Predicate>
    Stream filter(Predicate keep) const {
        return through([keep](Handler next) -> Handler {
            return [keep, next = std::move(next)](const T& value) {
                if (keep(value)) next(value);
            };
        });
    }

    // Passes on the latest value once no other came for `quiet` on `loop`'s clock. The loop
    // must outlive the subscription; ending the subscription drops a value still waiting.
    Stream debounce(Duration quiet, MainLoop& loop) const {
        return through([quiet, &loop](Handler next) -> Handler {
            auto state = std::make_shared<Debounced>(std::move(next));
            return [quiet, &loop, state](const T& value) {
                state->latest = value;
                // Replacing the handle cancels the timer of the previous value.
                state->timer = loop.scheduleOnce(quiet, [weak = std::weak_ptr(state)] {
                    if (auto alive = weak.lock()) alive->flush();
                });
            };
        });
    }

private:
    struct Debounced {
        Handler next;
        std::optional<T> latest;
        TimerHandle timer;

        void flush() {
            T value = std::move(*latest);
            latest.reset();
            next(value);
        }
    };

    // The stream whose subscribers receive values through the handler `wrap` makes of theirs.
    template <class Wrap>
    Stream through(Wrap wrap) const {
        return Stream([source = source_, wrap = std::move(wrap)](Handler handler) {
            return source(wrap(std::move(handler)));
        });
    }

    Source source_;
};

// The latest value of each of two streams, as a pair, each time either sends once both have sent.
// On two Published streams that is at once, with their current values.
template <class A, class B>
Stream<std::pair<A, B>> combineLatest(Stream<A> first, Stream<B> second) {
    using Pair = std::pair<A, B>;
    return Stream<Pair>([first = std::move(first),
                         second = std::move(second)](std::function<void(const Pair&)> handler) {
        struct Latest {
            std::function<void(const Pair&)> next;
            std::optional<A> a;
            std::optional<B> b;
            void pass() const {
                if (a && b) next(Pair(*a, *b));
            }
        };
        auto latest = std::make_shared<Latest>(Latest{std::move(handler), {}, {}});
        auto one = first.subscribe([latest](const A& value) {
            latest->a = value;
            latest->pass();
        });
        auto two = second.subscribe([latest](const B& value) {
            latest->b = value;
            latest->pass();
        });
        return Subscription([one = std::make_shared<Subscription>(std::move(one)),
                             two = std::make_shared<Subscription>(std::move(two))] {
            one->reset();
            two->reset();
        });
    });
}

}  // namespace velko
