#pragma once

#include <cstdlib>
#include <string>

namespace velko::test {

// Whether scripts/test brought up the headless desktop (Xvfb, D-Bus, keyring, notification
// server, PulseAudio, ChromaDB) that this test needs.
inline bool servicesUp() {
    const char* flag = std::getenv("VELKO_TEST_SERVICES");
    return flag && std::string(flag) == "1";
}

}  // namespace velko::test
