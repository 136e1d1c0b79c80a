/*
 * Stretches a test's time limit by a whole-number factor read once from VELKO_TEST_TIME_SCALE: 500
 * ms at a scale of 3 becomes 1500 ms.
 */
#include "platform/RealTimeLimit.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velko {
namespace {

int timeScale() {
    const char* text = std::getenv("VELKO_TEST_TIME_SCALE");
    if (!text || !*text) return 1;
    size_t used = 0;
    const int scale = std::stoi(text, &used);
    // std::stoi alone would take "3x" as 3, so trailing text is refused.
    if (used != std::string(text).size() || scale < 1) {
        throw std::invalid_argument("VELKO_TEST_TIME_SCALE must be a whole number of at least 1");
    }
    return scale;
}

}  // namespace

std::chrono::milliseconds realTimeLimit(std::chrono::milliseconds limit) {
    static const int scale = timeScale();
    return limit * scale;
}

}  // namespace velko
