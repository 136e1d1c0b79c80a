#pragma once

namespace velko {

// Posted on the default notification center, on the main thread, each time the application
// becomes the active one (one of its windows takes the focus after none had it). No object.
inline constexpr const char* applicationDidBecomeActiveNotification = "ApplicationDidBecomeActive";

}  // namespace velko
