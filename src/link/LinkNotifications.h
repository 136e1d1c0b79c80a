#pragma once

#include "platform/Channel.h"

namespace velko {

// The process uses more memory than the performance monitor's threshold (with "DebugMode" only);
// nothing observes it.
struct HighMemoryWarning {
    double memoryMB = 0;
};
inline constexpr Channel<HighMemoryWarning> highMemoryWarning{"HighMemoryWarning"};

}  // namespace velko
