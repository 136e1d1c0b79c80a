#include "platform/Spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace velko {
namespace {

// Pointers into `args` for the exec family; `args` must outlive them.
std::vector<char*> argumentVector(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

bool spawnDetached(const std::vector<std::string>& arguments, std::string* error) {
    if (arguments.empty()) {
        if (error) *error = "no program";
        return false;
    }
    std::vector<std::string> args = arguments;
    std::vector<char*> argv = argumentVector(args);
    pid_t pid = 0;
    if (const int code = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
        if (error) *error = std::strerror(code);
        return false;
    }
    // The programs we start hand over to the desktop and end soon; reap them without holding
    // anyone up.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

std::string relaunchSelf() {
    std::error_code ignored;
    // The program's own path, whatever the current folder or PATH say; the kernel's link also
    // works when the file was replaced since.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    if (program.empty() || !std::filesystem::exists(program, ignored)) program = "/proc/self/exe";
    std::vector<std::string> args{program.string()};
    std::vector<char*> argv = argumentVector(args);
    ::execve(argv[0], argv.data(), environ);
    return std::strerror(errno);
}

}  // namespace velko
