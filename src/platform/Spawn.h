#pragma once

#include <string>
#include <vector>

namespace velko {

// Starts `argv[0]` (found on PATH) with `argv` as its arguments, without a shell, so every
// argument reaches the program as given whatever characters it holds. Does not wait for it; the
// child is reaped when it ends. Answers whether it started; when not, `error` (if given) says why.
bool spawnDetached(const std::vector<std::string>& argv, std::string* error = nullptr);

// Replaces this process by a fresh run of its own program, with no arguments but its name, as if
// started anew. Returns only when that fails, with the reason.
std::string relaunchSelf();

}  // namespace velko
