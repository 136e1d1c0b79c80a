#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velko {

// What a program said and how it ended.
struct ProcessResult {
    int exitStatus = 0;  // the exit code, or 128 + the signal that ended it
    std::string output;  // standard output and standard error, as written, in one stream
};

// Runs a program to its end: no shell, the arguments as given. Programs started here get Velko's
// environment without the variables that hold secrets (API keys, the developer token).
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Blocks until `program` has exited. Its output is read while it runs (a chatty program never
    // waits for a reader) and answered up to its exit: a child it left running in the background
    // may hold the output open, and is not waited for (what it writes later is read and
    // dropped, so that it can go on writing). Throws std::system_error when the program cannot
    // be started.
    virtual ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                              const std::filesystem::path& workingDirectory) = 0;
};

// Runs programs with posix_spawn.
class SpawnProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& workingDirectory) override;
};

// Runs `program` (no shell, no PATH search, the arguments as given) with its input and output on
// /dev/null and an environment without secrets, for at most `limit`: its exit status (128 + the
// signal that ended it), or nothing when it was still running then and has been killed. Throws
// std::system_error when the program cannot be started.
std::optional<int> runWithTimeLimit(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds limit);

// Starts `argv[0]` (found on PATH) with `argv` as its arguments, without a shell, so every
// argument reaches the program as given whatever characters it holds. Does not wait for it; the
// child is reaped when it ends, and `ended` (if given) is then called on the reaping thread with
// its exit status (128 + the signal that ended it). Its environment holds no secrets either.
// Answers whether it started; when not, `error` (if given) says why.
bool spawnDetached(const std::vector<std::string>& argv, std::string* error = nullptr,
                   std::function<void(int exitStatus)> ended = {});

// Replaces this process by a fresh run of its own program, with no arguments but its name, as if
// started anew. Returns only when that fails, with the reason.
std::string relaunchSelf();

}  // namespace velko
