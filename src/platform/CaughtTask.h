#pragma once

#include <functional>
#include <string_view>

namespace velko {

// Runs `job`. An exception that escapes it is logged ("Unhandled error in <what>: ...") and
// goes no further: the thread that runs it (a pool worker, a queue, the main loop) runs
// everybody else's work too.
void runCaught(const std::function<void()>& job, std::string_view what);

}  // namespace velko
