#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace velko::test {

// Whether scripts/test brought up the headless desktop (Xvfb, D-Bus, keyring, notification
// server, PulseAudio, ChromaDB) that this test needs.
inline bool servicesUp() {
    const char* flag = std::getenv("VELKO_TEST_SERVICES");
    return flag && std::string(flag) == "1";
}

// What a shell command prints on its standard output, as it printed it: for asking the test
// desktop's own tools (xdotool, dunstctl) what they see, as another client of theirs would.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
    return output;
}

}  // namespace velko::test
