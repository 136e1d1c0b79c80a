#pragma once

#include "platform/Channel.h"

namespace velko {

// Posted on the default notification center, on the main thread, each time the application
// becomes the active one (one of its windows takes the focus after none had it). No object.
inline constexpr Channel<NoPayload> applicationDidBecomeActiveNotification{
    "ApplicationDidBecomeActive"};

}  // namespace velko
