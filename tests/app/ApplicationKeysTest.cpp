#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/ApplicationFixture.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// The agent's key is read from the key store, as the agent reads it; its start is the most the
// console shows of it.
TEST_F(ApplicationTest, TheAnthropicKeyChecksReadTheKeyStore) {
    struct Case {
        std::optional<std::string> stored;
        std::string validationLine;
        std::string validationTip;
        std::string verificationLine;
        std::string verificationTip;
    };
    // clang-format off
    const std::vector<Case> cases{
        {std::nullopt, "❌ [API KEY] No API key found", "❌ No Anthropic API key found",
         "Anthropic API Key: Not configured", "❌ Anthropic API Key not set. Please add it in Settings or set directly."},
        {"YOUR_ANTHROPIC_API_KEY_HERE", "❌ [API KEY] Invalid format - should start with 'sk-ant-'", "❌ Invalid API key format",
         "Anthropic API Key: Not configured", "❌ Anthropic API Key not set. Please add it in Settings or set directly."},
        {"sk-ant-api03-secretpart", "✅ [API KEY] Format looks correct - Length: 23", "✅ API Key validated successfully",
         "Anthropic API Key: sk-ant-...", "✅ Anthropic API Key found and set"},
    };
    // clang-format on
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        keychain->remove("com.tavrin.anthropic.key", "");
        if (c.stored) keychain->setPassword("com.tavrin.anthropic.key", "", *c.stored);
        ShownTips shown(env.notifications);
        app->validateAnthropicAPIKey();
        app->verifyAnthropicAPIKey();
        // Other tips of the launch may come between.
        std::vector<TipModel> keyTips;
        env.loop.runUntil([&] {
            keyTips.clear();
            for (const auto& tip : shown.tips) {
                if (tip.text.find("API") != std::string::npos) keyTips.push_back(tip);
            }
            return keyTips.size() == 2;
        });
        ASSERT_EQ(keyTips.size(), 2u);
        EXPECT_EQ(keyTips[0].text, c.validationTip);
        EXPECT_EQ(keyTips[0].source, std::optional<std::string>("Validation"));
        EXPECT_EQ(keyTips[1].text, c.verificationTip);
        EXPECT_EQ(keyTips[1].source, std::nullopt);
        EXPECT_TRUE(env.log.contains(c.validationLine));
        EXPECT_TRUE(env.log.contains(c.verificationLine));
        EXPECT_FALSE(env.log.contains("secretpart"));
    }
    keychain->remove("com.tavrin.anthropic.key", "");
}

// Before anyone has signed in there is no overlay to show a tip in: the report goes to the
// desktop's notifications, and the walk waits for the launch after the sign-in.
TEST_F(ApplicationTest, ThePermissionReportBeforeTheSignInNeedsNoOverlay) {
    parts.devices.input = false;
    recordNotifications = true;
    launch();
    env.loop.runUntilIdle();
    app->performPermissionCheck();
    env.loop.runUntilIdle();
    ASSERT_FALSE(parts.recorded.shown.empty());
    EXPECT_EQ(parts.recorded.shown.back().body,
              "Essential Permissions: Missing.\nEye Tracking: Disabled in settings.");
    EXPECT_EQ(app->overlay.overlayWindow(), nullptr);
    EXPECT_FALSE(env.log.contains("Failed to create overlay window"));
    EXPECT_FALSE(app->permissionWalk.isShowingPermissionPrompt().get());
}

// An OPENAI_API_KEY the validator refuses leaves the language model without a key: the launch
// says so once, naming the setting (before the sign-in, on the desktop's notifications).
TEST_F(ApplicationTest, ARefusedKeyFromTheEnvironmentIsToldOnceAtLaunch) {
    recordNotifications = true;
    ::setenv("OPENAI_API_KEY", ("sk-test" + std::string(40, 'b')).c_str(), 1);
    launch();
    const auto aboutTheKey = [&] {
        return std::count_if(parts.recorded.shown.begin(), parts.recorded.shown.end(),
                             [](const auto& shown) {
                                 return shown.body.find("OPENAI_API_KEY") != std::string::npos;
                             });
    };
    const bool told = env.loop.runUntil([&] { return aboutTheKey() > 0; });
    ::unsetenv("OPENAI_API_KEY");
    ASSERT_TRUE(told);
    env.loop.runUntilIdle();
    EXPECT_EQ(aboutTheKey(), 1);
    for (const auto& shown : parts.recorded.shown) {
        EXPECT_EQ(shown.body.find("sk-test"), std::string::npos) << shown.body;
    }
    EXPECT_FALSE(app->keys.hasAPIKey(APIKeyProvider::openAI));
}

TEST_F(ApplicationTest, ThePermissionReportSaysWhatIsGrantedAndRestartsTheWalkWhenNeeded) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    env.loop.runUntilIdle();

    {
        ShownTips shown(env.notifications);
        app->performPermissionCheck();
        env.loop.runUntilIdle();
        ASSERT_EQ(shown.tips.size(), 1u);
        EXPECT_EQ(shown.tips[0].text,
                  "Essential Permissions: Granted.\nEye Tracking: Disabled in settings.");
        EXPECT_EQ(shown.tips[0].type, TipModel::TipType::suggestion);
    }
    {
        env.defaults.set("UseEyeTracking", true);
        parts.devices.camera = CaptureAuthorizationStatus::denied;
        ShownTips shown(env.notifications);
        app->performPermissionCheck();
        env.loop.runUntilIdle();
        ASSERT_EQ(shown.tips.size(), 2u);
        EXPECT_EQ(shown.tips[0].text,
                  "Essential Permissions: Granted.\nEye Tracking: Camera Missing.");
        EXPECT_EQ(shown.tips[1].text,
                  "Eye tracking is enabled, but camera permission is missing. Please grant it in "
                  "System Settings.");
        env.defaults.set("UseEyeTracking", false);
    }
    {
        parts.devices.input = false;
        ShownTips shown(env.notifications);
        app->performPermissionCheck();
        env.loop.runUntilIdle();
        ASSERT_GE(shown.tips.size(), 1u);
        EXPECT_EQ(shown.tips[0].text,
                  "Essential Permissions: Missing.\nEye Tracking: Disabled in settings.");
        EXPECT_EQ(shown.tips[0].type, TipModel::TipType::warning);
        EXPECT_TRUE(
            env.log.contains("AppDelegate: Essential permissions missing, restarting setup flow."));
        ASSERT_TRUE(app->permissionWalk.isShowingPermissionPrompt().get());
    }
}

}  // namespace
}  // namespace velko
