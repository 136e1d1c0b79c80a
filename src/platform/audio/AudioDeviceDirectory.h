#pragma once

#include <string>
#include <vector>

namespace velko {

// The names of the sound server's devices (outputs and inputs), for searches by name.
class AudioDeviceDirectory {
public:
    virtual ~AudioDeviceDirectory() = default;
    // In the server's order; empty when there is no server. Blocking.
    virtual std::vector<std::string> deviceNames() = 0;
};

}  // namespace velko
