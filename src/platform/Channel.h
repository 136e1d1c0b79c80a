#pragma once

#include <functional>
#include <type_traits>

namespace velko {

// The payload of a channel whose posts carry nothing.
struct NoPayload {};

// One notification: its name on the bus and the one type its posts carry. Declare each channel
// once, as `inline constexpr Channel<Payload> someEvent{"SomeEvent"};`, in the lowest library
// that its posters and its observers share, and post and observe through that declaration, so
// that a payload of another type does not compile.
template <class Payload>
struct Channel {
    const char* name;
};

// What observes a channel: a function of its payload, or of nothing when it carries none.
template <class Payload>
struct ChannelHandlerOf {
    using type = std::function<void(const Payload&)>;
};
template <>
struct ChannelHandlerOf<NoPayload> {
    using type = std::function<void()>;
};
template <class Payload>
using ChannelHandler = typename ChannelHandlerOf<Payload>::type;

}  // namespace velko
