#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "automation/ModelDisplay.h"
#include "model/ScreenData.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/input/SyntheticInput.h"

namespace velko::automation {

// Carries out the computer actions of the model's tool-use blocks with synthetic input and
// answers each with a short result text. Runs on the agent's worker; the pauses between events
// are clock sleeps that the token ends.
class ComputerActionExecutor {
public:
    struct Dependencies {
        SyntheticInput& input;
        Clock& clock;
        CancellationToken token;
        // A fresh capture with its text; blocks, throws what the capture met.
        std::function<ScreenData()> captureScreenWithOCR;
    };

    // Scroll distance of one wheel click, in pixels.
    static constexpr int pixelsPerWheelClick = 40;
    // More clicks than this in one scroll are not sent: the wheel buttons are sent one by one.
    static constexpr int maxWheelClicks = 100;

    explicit ComputerActionExecutor(Dependencies dependencies) : deps_(std::move(dependencies)) {}

    std::string executeToolUse(const nlohmann::json& block, const ScreenData& screen);
    std::string performComputerAction(const nlohmann::json& input, const ScreenData& screen);

    std::string performClick(const nlohmann::json& input, const ScreenData& screen,
                             MouseButton button);
    std::string postClick(ModelPoint point, const ScreenData& screen, MouseButton button);
    std::string moveMouse(const nlohmann::json& input, const ScreenData& screen);
    static ModelPoint defaultClickTarget(const ScreenData& screen);
    static ScreenPoint convertToScreenCoordinates(ModelPoint point, const ScreenData& screen);
    std::string performDoubleClick(const nlohmann::json& input, const ScreenData& screen);
    std::string typeText(const nlohmann::json& input);
    std::string pressKey(const nlohmann::json& input);
    std::string performShortcut(const std::string& shortcut);
    std::string takeScreenshot();
    std::string performScroll(const nlohmann::json& input);
    std::string performDrag(const nlohmann::json& input, const ScreenData& screen);

    // A clock sleep; throws CancelledError when the token ends it.
    void pause(std::chrono::milliseconds duration);

private:
    ModelPoint clickTarget(const nlohmann::json& input, const ScreenData& screen);
    void press(const ScreenPoint& at, MouseButton button, std::int64_t code, const char* failure);
    void release(MouseButton button, std::int64_t code, const char* failure);
    void releaseHeldButton();

    Dependencies deps_;
    // The button an action pressed and has not released yet.
    std::optional<MouseButton> held_;
};

}  // namespace velko::automation
