#pragma once

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "accounts/AuthTokenStore.h"
#include "accounts/AuthenticationStateManager.h"
#include "accounts/User.h"
#include "platform/UserDefaults.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "platform/text/Text.h"
#include "support/ChromaServer.h"
#include "support/FakeHttpServer.h"
#include "support/TemporaryFolder.h"
#include "support/VelkoProcess.h"
#include "vectorstore/ChromaDBManager.h"

// The real velko of the test desktop, as a signed-in user starts it: a stored session (the user
// in the settings, the token in the keyring), the maker's web API as a local fake (the
// account-status poll) and the vector store on the local ChromaDB server of the services.
// Run under scripts/services.sh.
namespace velko::bench {

class SignedInVelko {
public:
    // The signed-in user's id, as velko tags what it stores.
    static constexpr const char* userId = "u-bench";

    // `environment`: more variables for it ("NAME=value").
    explicit SignedInVelko(const char* executable, std::vector<std::string> environment = {}) {
        web_.on("GET", "/api/user/account-status", [](const test::RecordedRequest&) {
            return test::CannedResponse::json(R"({"status":"active"})");
        });
        {
            UserDefaults defaults(config_.path() / "velko" / "settings.json");
            const User user{userId, "bench@example.com", std::nullopt, User::AuthProvider::email,
                            std::chrono::system_clock::from_time_t(1'800'000'000)};
            defaults.set(AuthenticationStateManager::userDefaultsKey, *user.toJson());
            defaults.set(settings::chromaDBUrl, test::ChromaServer::sharedUrl());
        }
        keychain_.setPassword(AuthTokenStore::service, "", "tok-bench-1");
        environment.insert(environment.end(), {"XDG_CONFIG_HOME=" + config_.path().string(),
                                               "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                                               "VELKO_WEB_ORIGIN=" + web_.baseUrl()});
        velko_.emplace(executable, test::VelkoProcess::inheritedEnvironment(environment),
                       std::vector<std::string>{});
    }

    ~SignedInVelko() {
        // One that ended first has been said (NoFigure), and so has one that hung: the signal
        // that stops it is no news.
        if (!velko_->ended()) velko_->stop();
        keychain_.remove(AuthTokenStore::service, "");
    }

    SignedInVelko(const SignedInVelko&) = delete;
    SignedInVelko& operator=(const SignedInVelko&) = delete;

    test::VelkoProcess& process() { return *velko_; }
    pid_t pid() const { return velko_->pid(); }

private:
    test::FakeHttpServer web_;
    test::TemporaryFolder config_, runtime_;
    SecretServiceKeychain keychain_;
    std::optional<test::VelkoProcess> velko_;
};

// User and system CPU seconds from a /proc stat file: of the whole process (every thread, the
// ended ones too) or of one thread. The name in brackets may hold spaces.
inline double cpuSecondsIn(const std::string& statFile, std::string* name = nullptr) {
    std::ifstream stat(statFile);
    std::string text;
    std::getline(stat, text);
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (name) *name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double cpuSeconds(pid_t pid) {
    return cpuSecondsIn("/proc/" + std::to_string(pid) + "/stat");
}

// A process's CPU clock, or -1 when it has none to read.
inline clockid_t processClock(pid_t pid) {
    clockid_t clock = -1;
    return clock_getcpuclockid(pid, &clock) == 0 ? clock : -1;
}

// A process's CPU seconds read on its CPU clock, to the nanosecond (/proc's stat counts 10 ms
// ticks, as large as some of the figures); from the stat file when the clock cannot be read.
inline double cpuSecondsOn(clockid_t clock, pid_t pid) {
    timespec now{};
    if (clock == -1 || clock_gettime(clock, &now) != 0) return cpuSeconds(pid);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double preciseCpuSeconds(pid_t pid) {
    return cpuSecondsOn(processClock(pid), pid);
}

inline std::string residentMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return Text::trimmed(line.substr(6));
    }
    return "?";
}

// CPU seconds of each thread of a process now, by thread id, with the thread's name.
struct ThreadTimes {
    std::map<std::string, std::pair<std::string, double>> byId;

    static ThreadTimes of(pid_t pid) {
        ThreadTimes times;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* folder = opendir(tasks.c_str());
        if (!folder) return times;
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            std::string name;
            const double seconds = cpuSecondsIn(tasks + "/" + entry->d_name + "/stat", &name);
            times.byId[entry->d_name] = {name, seconds};
        }
        closedir(folder);
        return times;
    }

    // The threads that used the most CPU between `before` and this, most first: name, id and
    // seconds.
    std::vector<std::tuple<std::string, std::string, double>> busiestSince(
        const ThreadTimes& before, size_t count) const {
        std::vector<std::tuple<std::string, std::string, double>> used;
        for (const auto& [id, thread] : byId) {
            const auto earlier = before.byId.find(id);
            const double from = earlier == before.byId.end() ? 0 : earlier->second.second;
            used.emplace_back(thread.first, id, thread.second - from);
        }
        std::sort(used.begin(), used.end(),
                  [](const auto& a, const auto& b) { return std::get<2>(a) > std::get<2>(b); });
        used.resize(std::min(count, used.size()));
        return used;
    }
};

// Whether a thread of velko's, by its name, hears the call: its recogniser and its sound-server
// clients. The rest of its CPU is what it does with what it heard.
inline bool hearsTheCall(const std::string& thread) {
    return thread == "recognizer" || thread == "threaded-ml";
}

// Whether a thread of velko's, by its name, is a worker that GLib's or Qt's thread pool keeps
// after its last task (15 s and 30 s) and then ends, which costs the process some milliseconds.
inline bool isPooledWorker(const std::string& thread) {
    return thread == "pool" || thread == "Thread (pooled)";
}

// CPU seconds of the threads of a velko that hear the call.
inline double hearingCpuSeconds(pid_t pid) {
    double seconds = 0;
    for (const auto& [id, thread] : ThreadTimes::of(pid).byId) {
        if (hearsTheCall(thread.first)) seconds += thread.second;
    }
    return seconds;
}

}  // namespace velko::bench
