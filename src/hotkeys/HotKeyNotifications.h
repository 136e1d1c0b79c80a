#pragma once

#include "platform/Channel.h"

namespace velko::hotkeys {

// Posted by ⌘T when the application cannot be reached; the application answers it.
inline constexpr Channel<NoPayload> testGPT4Request{"TestGPT4Request"};
// Posted by the ⌘⌥C and ⌘⌥M test stubs when the application cannot be reached; nothing
// observes them.
inline constexpr Channel<NoPayload> runChromaDBTest{"RunChromaDBTest"};
inline constexpr Channel<NoPayload> runManualConversationTest{"RunManualConversationTest"};

}  // namespace velko::hotkeys
