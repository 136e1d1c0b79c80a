/*
 * Runs a PulseAudio daemon of the object's own from a temporary folder holding its socket, logs
 * and a generated `default.pa`, and points the PULSE_* variables at that folder before the daemon
 * starts, so every `pactl` and `paplay` this process runs reaches it. `start()` polls `pactl info`
 * until the daemon answers; `kill()` and `restart()` reuse the folder and environment the
 * constructor set up. The static queries run `pactl` and parse its text output line by line. The
 * destructor stops the daemon, puts each changed variable back and removes the folder.
 */
#include "support/PulseServer.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velko::test {

namespace fs = std::filesystem;

namespace {

// Succeeds once `pactl` reaches the server PULSE_SERVER names; `start()` polls it.
bool answers() {
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

// Only the first call for a name saves its old value, so setting a name twice still restores what
// it held before the object; nullopt marks a variable that was unset and will be unset again.
void setVariable(std::map<std::string, std::optional<std::string>>& previous,
                 const std::string& name, const std::string& value) {
    if (!previous.contains(name)) {
        const char* old = ::getenv(name.c_str());
        previous[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

// The lines `pactl ARGUMENTS` prints.
std::vector<std::string> pactlLines(const std::string& arguments) {
    std::vector<std::string> lines;
    // Errors are discarded: a failing `pactl` gives fewer or no lines, not an exception; only a
    // failing `popen` throws. Each line keeps the newline `fgets` left on it.
    FILE* pipe = ::popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run pactl");
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe)) lines.emplace_back(buffer);
    ::pclose(pipe);
    return lines;
}

// The lines of `pactl list short WHAT`.
std::vector<std::string> shortList(const std::string& what) {
    return pactlLines("list short " + what);
}

// The lines of `pactl list WHAT`, each without its leading blanks.
std::vector<std::string> longList(const std::string& what) {
    auto lines = pactlLines("list " + what);
    // For an all-blank line `find_first_not_of` gives npos, and erasing from 0 to npos empties it.
    for (auto& line : lines) line.erase(0, line.find_first_not_of(" \t"));
    return lines;
}

// The first columns of a line of such a list.
std::vector<std::string> columns(const std::string& line, size_t count) {
    std::istringstream in(line);
    // Columns beyond the end of the line stay empty strings.
    std::vector<std::string> out(count);
    for (auto& column : out) in >> column;
    return out;
}

}  // namespace

std::string PulseServer::recordStreams() {
    std::string out;
    for (const auto& line : recordStreamsOf("")) out += line;
    return out;
}

std::vector<std::string> PulseServer::recordStreamsOf(const std::string& source) {
    // An unknown source leaves `index` empty, so no stream line that has a source column matches
    // it.
    std::string index;
    for (const auto& line : shortList("sources")) {
        const auto found = columns(line, 2);  // index, name
        if (found[1] == source) index = found[0];
    }
    std::vector<std::string> streams;
    for (const auto& line : shortList("source-outputs")) {
        // Index, source, the client ("-" for a stream a module of the server owns), ...
        const auto found = columns(line, 3);
        // A line too short to have a client column is skipped too.
        if (found[2].empty() || found[2] == "-") continue;
        if (source.empty() || found[1] == index) streams.push_back(line);
    }
    return streams;
}

std::optional<double> PulseServer::configuredLatencyMs(const std::string& sink) {
    bool inSink = false;
    for (const auto& line : longList("sinks")) {
        // Each "Name: " line opens a sink's block and sets the flag until the next one; the
        // comparison includes the newline left by `fgets`.
        if (line.starts_with("Name: ")) inSink = line == "Name: " + sink + "\n";
        const auto configured = line.find("configured ");
        if (inSink && line.starts_with("Latency: ") && configured != std::string::npos) {
            // The number after "configured " (11 characters) is read up to its unit as
            // microseconds: "configured 40000 usec" gives 40 ms. Only the first such line of the
            // sink counts.
            return std::stod(line.substr(configured + 11)) / 1000.0;
        }
    }
    return std::nullopt;
}

std::vector<bool> PulseServer::corkedRecordStreams(const std::string& mediaName) {
    std::vector<bool> corked;
    bool isCorked = false;
    for (const auto& line : longList("source-outputs")) {
        // Each stream's corked state is taken from the latest "Corked: " line, so its media.name
        // line must come after that line within the same block.
        if (line.starts_with("Corked: ")) isCorked = line == "Corked: yes\n";
        if (line == "media.name = \"" + mediaName + "\"\n") corked.push_back(isCorked);
    }
    return corked;
}

PulseServer::PulseServer() {
    std::string pattern = (fs::temp_directory_path() / "velko-pulse-server-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(dir_ / "runtime");
    std::ofstream(dir_ / "default.pa")
        << "load-module module-native-protocol-unix socket=" << (dir_ / "native").string()
        << " auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=speakers "
           "sink_properties=device.description=speakers\n"
        << "load-module module-null-sink sink_name=meeting "
           "sink_properties=device.description=meeting\n"
        << "load-module module-null-sink sink_name=micfeed "
           "sink_properties=device.description=micfeed\n"
        << "load-module module-remap-source master=micfeed.monitor source_name=virtualmic\n"
        << "set-default-sink speakers\n"
        << "set-default-source virtualmic\n";
    // Set before the daemon starts, so `answers()` and every player started afterwards reach this
    // server rather than another.
    setVariable(previousEnvironment_, "PULSE_SERVER", "unix:" + (dir_ / "native").string());
    // Its runtime and state folders are ours too: no lock or cookie is shared with the other
    // server of the test run.
    setVariable(previousEnvironment_, "PULSE_RUNTIME_PATH", (dir_ / "runtime").string());
    setVariable(previousEnvironment_, "PULSE_STATE_PATH", (dir_ / "runtime").string());
    start();
}

PulseServer::~PulseServer() {
    // The daemon is stopped before the environment is restored, while its variables still point at
    // it.
    if (process_) process_->stop(SIGTERM);
    for (const auto& [name, value] : previousEnvironment_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void PulseServer::start() {
    // `-n` skips the system's default script and `-F` loads ours; an exit-idle time of -1 keeps
    // the daemon alive with no clients; its output goes to `pulseaudio.out`.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "--system=no", "--daemonize=no",
                                 "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
                                 "--high-priority=no",
                                 "--log-target=file:" + (dir_ / "pulseaudio.log").string(), "-n",
                                 "-F", (dir_ / "default.pa").string()},
        // Kept off the session bus: its name there belongs to the test run's other server, and
        // without an address it would start a bus of its own.
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                 (dir_ / "no-bus").string()},
        dir_ / "pulseaudio.out");
    // Polls every 20 ms for up to 20 s; a daemon that exits early or never answers is dropped, so
    // `isRunning()` turns false before the throw.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answers()) {
        if (process_->hasExited() || std::chrono::steady_clock::now() > deadline) {
            process_.reset();
            throw std::runtime_error("the test's PulseAudio server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PulseServer::kill() {
    // A no-op without a running daemon; resetting `process_` makes `isRunning()` false.
    if (process_) process_->stop(SIGKILL);
    process_.reset();
}

void PulseServer::restart() {
    kill();
    start();
}

std::unique_ptr<ChildProcess> PulseServer::playAsApplication(const std::string& name,
                                                             const fs::path& file,
                                                             const std::string& device,
                                                             int latencyMs) const {
    std::vector<std::string> command{"paplay", "--client-name", name, file.string()};
    // An empty device leaves the choice to the server's default sink, "speakers"; a latency is
    // passed only when positive.
    if (!device.empty()) command.push_back("--device=" + device);
    if (latencyMs > 0) command.push_back("--latency-msec=" + std::to_string(latencyMs));
    return std::make_unique<ChildProcess>(std::move(command));
}

std::unique_ptr<ChildProcess> PulseServer::playIntoMicrophone(const fs::path& file) const {
    // The monitor of "micfeed" is the master of the remapped source "virtualmic", the default
    // source.
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"paplay", "--device=micfeed", file.string()});
}

}  // namespace velko::test
