#include "platform/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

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

// Secrets Velko holds stay with Velko: the browser, the URL opener and scripts get the rest.
bool holdsSecret(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return name.ends_with("_API_KEY") || name == "VELKO_DEVELOPER_TOKEN";
}

// The environment a child starts with; `entries` must outlive the answer.
std::vector<char*> childEnvironment(std::vector<std::string>& entries) {
    entries.clear();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!holdsSecret(*entry)) entries.emplace_back(*entry);
    }
    return argumentVector(entries);
}

std::system_error lastError(const std::string& what, int error = errno) {
    return std::system_error(error, std::generic_category(), what);
}

// A child keeps its standard input, output and error and nothing else of ours: a descriptor that
// we or a library opened without close-on-exec (a socket, the settings, a device) must not live
// on in a browser or a script.
void closeTheRest(posix_spawn_file_actions_t& actions) {
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

// Starts `program` with `arguments` and `actions`, which it destroys; throws when it cannot.
pid_t spawnWith(const std::string& program, const std::vector<std::string>& arguments,
                posix_spawn_file_actions_t& actions) {
    closeTheRest(actions);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(words);
    std::vector<std::string> entries;
    const std::vector<char*> env = childEnvironment(entries);
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw lastError("cannot start " + program, error);
    return pid;
}

// Owns a descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads what is there now; answers false at the end of the output.
bool readAvailable(int fd, std::string& output) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

void drainInBackground(int fd) {
    std::thread([fd] {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        ::close(fd);
    }).detach();
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

ProcessResult SpawnProcessRunner::run(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingDirectory) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw lastError("cannot make a pipe");
    Descriptor reader(ends[0]);
    Descriptor writer(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    const pid_t pid = spawnWith(program, arguments, actions);
    writer.reset();
    ::fcntl(reader.get(), F_SETFL, ::fcntl(reader.get(), F_GETFL) | O_NONBLOCK);

    ProcessResult result;
    bool open = true;
    for (;;) {
        int waitStatus = 0;
        const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) {
            // What it wrote before it ended is there now. A background child of its own may keep
            // the pipe open for good: the rest is read and dropped on a thread of its own until
            // the child closes it, since a child writing into a closed pipe would be killed.
            if (open) {
                open = readAvailable(reader.get(), result.output);
                if (open) drainInBackground(reader.release());
            }
            result.exitStatus = statusOf(waitStatus);
            return result;
        }
        if (done < 0 && errno != EINTR) throw lastError("cannot wait for " + program);
        if (open) {
            pollfd watch{reader.get(), POLLIN, 0};
            ::poll(&watch, 1, 100);
            open = readAvailable(reader.get(), result.output);
        } else {
            ::poll(nullptr, 0, 100);
        }
    }
}

std::optional<int> runWithTimeLimit(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds limit) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const pid_t pid = spawnWith(program, arguments, actions);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int waitStatus = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) return statusOf(waitStatus);
        if (done < 0 && errno != EINTR) throw lastError("cannot wait for " + program);
        if (std::chrono::steady_clock::now() >= deadline) break;
        ::poll(nullptr, 0, 10);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

bool spawnDetached(const std::vector<std::string>& arguments, std::string* error,
                   std::function<void(int exitStatus)> ended) {
    if (arguments.empty()) {
        if (error) *error = "no program";
        return false;
    }
    std::vector<std::string> args = arguments;
    std::vector<char*> argv = argumentVector(args);
    std::vector<std::string> entries;
    const std::vector<char*> env = childEnvironment(entries);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    closeTheRest(actions);
    pid_t pid = 0;
    const int code = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (code != 0) {
        if (error) *error = std::strerror(code);
        return false;
    }
    // The programs we start hand over to the desktop and end soon; reap them without holding
    // anyone up.
    std::thread([pid, ended = std::move(ended)] {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && ended) ended(statusOf(status));
    }).detach();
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
