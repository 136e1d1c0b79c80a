#include "platform/XdgUrlOpener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "platform/Log.h"

extern char** environ;

namespace velko {

XdgUrlOpener::XdgUrlOpener(std::string program) : program_(std::move(program)) {}

bool XdgUrlOpener::open(const std::string& url) {
    std::string program = program_;
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ)) {
        Log::line("❌", "BROWSER", "Could not start " + program_ + ": " + std::strerror(error));
        return false;
    }
    // xdg-open hands over to the browser and ends soon; reap it without holding anyone up.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace velko
