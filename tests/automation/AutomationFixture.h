#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation/ClaudeAutomationManager.h"
#include "platform/input/TestSyntheticInput.h"
#include "platform/net/Http.h"
#include "screen/BitmapScreenImage.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

namespace velko::automation::test {

// Counts the hot keys' suspensions and restorations, in order.
class RecordingHotKeys final : public HotKeyPause {
public:
    void suspendHotKeys() override { record("suspend"); }
    void restoreHotKeys() override { record("restore"); }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(const char* call) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(call);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A capture as the screen capture makes it: a bitmap of the monitor's size, its frame in global
// coordinates, its recognised text.
inline ScreenData capturedScreen(ScreenRect frame, std::optional<std::string> text = "Inbox") {
    auto image = std::make_shared<BitmapScreenImage>(
        ScreenBitmap(static_cast<int>(frame.width), static_cast<int>(frame.height), 90));
    return ScreenData(std::move(image), WallTime{}, frame, std::move(text));
}

// An agent wired to a local fake Messages endpoint, recording input and the hot keys.
struct AutomationFixture {
    velko::test::TestEnvironment env;
    velko::test::FakeHttpServer server;
    TestSyntheticInput input;
    RecordingHotKeys hotKeys;
    CancellationSource cancellation;
    ScreenRect frame{0, 0, 1920, 1080};
    std::atomic<int> captures{0};
    bool inputAvailable = true;

    std::unique_ptr<ClaudeAutomationManager> makeAgent(
        std::string key = "sk-ant-test-key-0123456789abcdefghij") {
        return std::make_unique<ClaudeAutomationManager>(ClaudeAutomationManager::Dependencies{
            HttpClient::shared(), env.loop.clock(), hotKeys, input,
            [this] {
                ++captures;
                return capturedScreen(frame);
            },
            [this] { return inputAvailable; }, [this] { return std::optional(frame); },
            std::move(key), ClaudeAutomationManager::messagesURL(server.baseUrl()),
            cancellation.token()});
    }
};

}  // namespace velko::automation::test
