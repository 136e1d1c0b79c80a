#include "screen/MockScreenAnalyzer.h"

#include "platform/Log.h"

namespace velko {

MockScreenAnalyzer::MockScreenAnalyzer() {
    Log::print("MockScreenAnalyzer: Demo tips DISABLED for Smart Panel testing");
}

void MockScreenAnalyzer::didCaptureScreen(const std::shared_ptr<const ScreenImage>&) {
    Log::print("MockScreenAnalyzer: Screen captured (demo tips disabled)");
}

}  // namespace velko
