#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/Channel.h"
#include "platform/MainLoop.h"
#include "platform/Stream.h"
#include "platform/Subscription.h"

namespace velko {

// One event on the bus, as its observers inside the bus see it.
struct Notification {
    std::string name;
    std::any object;

    // The object payload when it holds a T, else null.
    template <class T>
    const T* objectAs() const {
        return std::any_cast<T>(&object);
    }
};

// Removes its observer when destroyed or reset. Once reset() returns, the handler is not running
// on another thread and never runs again, even for a post already queued on the loop. So do not
// reset it while holding a lock that the handler takes.
using ObserverToken = Subscription;

// The notification bus: typed channels, posted from any thread.
//
// A block observer's handler runs on its main loop, posted in the order of the posts. A direct
// observer's handler runs on the posting thread before post() returns. Observers of one post run
// in the order they were added; one added during a post sees the next post. No lock is held
// while a handler runs, so handlers may post, observe and end observers.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Typed channels: the payload travels as the notification's object.
    template <class P>
    void post(const Channel<P>& channel, std::type_identity_t<P> payload) {
        post(channel.name, std::any(std::move(payload)));
    }
    void post(const Channel<NoPayload>& channel) { post(channel.name); }

    template <class P>
    [[nodiscard]] ObserverToken observe(const Channel<P>& channel, MainLoop& loop,
                                        std::type_identity_t<ChannelHandler<P>> handler) {
        return observe(channel.name, loop, fromChannel<P>(channel, std::move(handler)));
    }
    template <class P>
    [[nodiscard]] ObserverToken observeDirect(const Channel<P>& channel,
                                              std::type_identity_t<ChannelHandler<P>> handler) {
        return observeDirect(channel.name, fromChannel<P>(channel, std::move(handler)));
    }

    template <class P>
    Stream<P> stream(const Channel<P>& channel, MainLoop& loop) {
        static_assert(!std::is_same_v<P, NoPayload>, "a stream needs a payload");
        return Stream<P>([this, channel, &loop](std::function<void(const P&)> next) {
            return observe(channel, loop, std::move(next));
        });
    }

    // The process-wide bus; never destroyed.
    static NotificationCenter& defaultCenter();

private:
    class Observer;
    class Registry;

    // Only through a channel, so that every name on the bus has one declaration and one payload.
    void post(std::string name, std::any object = {});
    [[nodiscard]] ObserverToken observe(std::string name, MainLoop& loop, Handler handler);
    [[nodiscard]] ObserverToken observeDirect(std::string name, Handler handler);

    // A channel's observer. A post of another payload can only come from a name posted outside
    // its channel: it is reported, not delivered.
    template <class P>
    static Handler fromChannel(const Channel<P>& channel, ChannelHandler<P> handler) {
        if constexpr (std::is_same_v<P, NoPayload>) {
            return [handler = std::move(handler)](const Notification&) { handler(); };
        } else {
            return [name = channel.name, handler = std::move(handler)](const Notification& note) {
                if (const P* payload = note.objectAs<P>()) {
                    handler(*payload);
                } else {
                    reportForeignPayload(name);
                }
            };
        }
    }
    static void reportForeignPayload(const char* name);

    ObserverToken add(std::string name, MainLoop* loop, Handler handler);

    std::shared_ptr<Registry> registry_;
};

}  // namespace velko
