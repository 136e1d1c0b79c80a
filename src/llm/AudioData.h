#pragma once

#include <vector>

namespace velko {

// Recent audio handed to the custom-prompt question; only whether it has samples and its
// duration reach the model.
struct AudioData {
    std::vector<float> samples;
    int samplingRate = 0;
    bool isCompressed = false;
    double duration = 0;  // seconds
};

}  // namespace velko
