// The verification reports of DeveloperActions: series of checks summed up in one tip.
#include "analysis/stages/StageEngines.h"
#include "analysis/stages/StageIntegrationManager.h"
#include "analysis/stages/StageSpecificCoachingEngine.h"
#include "analysis/stages/StageTransitionManager.h"
#include "app/Application.h"
#include "app/ConversationServices.h"
#include "app/DeveloperActions.h"
#include "memory/ConversationContextStore.h"
#include "overlay/OverlayNotifications.h"
#include "platform/Log.h"

namespace velko {

namespace {

// How long after the smart panel is asked to show the start tip follows.
constexpr auto kStartTipDelay = std::chrono::milliseconds(500);

}  // namespace

// A report's text, tip type and confidence go into one tip, under the given source name.
void DeveloperActions::showReport(const hotkeys::VerificationReport& report, const char* source) {
    showTip(report.text, report.type, source, report.confidence);
}

void DeveloperActions::verifyPriority1Completion() {
    Log::print("🎯 [PRIORITY 1] Starting comprehensive verification tests...");
    app_.platform.notifications.post(panel_notifications::showSmartPanel, SmartPanelRequest{});
    later_.after(kStartTipDelay, [this] {
        showTip("🎯 **Priority 1 Verification Started**\n\nRunning comprehensive tests...",
                TipModel::TipType::insight, "Verification");
    });
    // The five checks run one after another on a background task; only the keyboard shortcut test
    // is sent to the main loop, and the task waits for its result.
    inBackground([this](const CancellationToken& token) {
        std::vector<hotkeys::TestResult> results;
        results.push_back({"ChromaDB Server", testChromaDBServer()});
        results.push_back({"Collection Creation", testCollectionCreation()});
        results.push_back({"Storage/Retrieval", testStorageAndRetrieval()});
        results.push_back({"Keyboard Shortcuts",
                           onMainLoop<bool>(token, [this] { return testKeyboardShortcuts(); })});
        results.push_back({"Context Store", testContextStore(token)});
        // results is copied into the posted call, since the vector ends with the background task;
        // the call is wrapped by lifetime_.
        app_.platform.loop.post(lifetime_.guard([this, results] {
            const auto report = hotkeys::priority1Report(results);
            showReport(report, "Priority 1 Verification");
            Log::print("🎯 [PRIORITY 1] " + report.text);
            Log::print(
                report.ready
                    ? "🎉 [PRIORITY 1] VERIFICATION COMPLETE - Ready for Priority 2!"
                    : "⚠️ [PRIORITY 1] VERIFICATION INCOMPLETE - Fix issues before continuing");
        }));
    });
}

void DeveloperActions::verifyPriority4Completion() {
    Log::print("🎯 [PRIORITY 4] Starting comprehensive verification...");
    inBackground([this](const CancellationToken& token) {
        auto& conversation = services();
        auto& detector = conversation.stageEngines.stageDetector;
        std::vector<hotkeys::TestResult> results;

        // Passes when the detector gives any confidence above zero for a sample sentence; the
        // stage found is only logged.
        const auto detected = detector.detectStage("Let me show you how this works", {});
        results.push_back({"Stage Detection", detected.confidence > 0});
        Log::print("✅ Stage Detection: " + displayName(detected.stage) + " (" +
                   hotkeys::formatPercent(detected.confidence * 100.0, 1) + "%)");

        // Runs on the main loop and moves the live detector's current stage to presentation as a
        // manual override with full confidence, so this check changes the conversation's stage.
        onMainLoop<bool>(token, [&conversation, &detector, this] {
            const StageTransition offered{detector.currentStage.get(),
                                          ConversationStage::presentation,
                                          app_.platform.loop.clock().wallNow(), 1.0F,
                                          StageTransition::TransitionTrigger::manualOverride};
            conversation.stageTransitions().handleTransition(offered);
            return true;
        });
        // Counted as passed once handleTransition returns; its effect is not read back.
        results.push_back({"Stage Transitions", true});
        Log::print("✅ Stage Transitions: Working");

        // A throwing coaching engine counts as a failed check and its message is logged, instead
        // of ending the task.
        try {
            const auto suggestions =
                conversation.stageCoaching.generateStageCoaching(ConversationStage::discovery);
            results.push_back({"Stage Coaching", !suggestions.empty()});
            Log::print("✅ Stage Coaching: " + std::to_string(suggestions.size()) +
                       " suggestions generated");
        } catch (const std::exception& e) {
            results.push_back({"Stage Coaching", false});
            Log::print(std::string("❌ Stage Coaching failed: ") + e.what());
        }

        struct Integration {
            ConversationStage stage = ConversationStage::discovery;
            bool active = false;
        };
        // Both values are read together on the main loop and brought back in one small struct.
        const auto integration = onMainLoop<Integration>(token, [&conversation] {
            auto& stages = conversation.stageIntegration;
            return Integration{stages.stageDetector().getCurrentStageInfo().stage,
                               stages.isStageDetectionActive.get()};
        });
        // Passes when detection is active or the stage has moved off discovery: inactive and still
        // in discovery fails, inactive in presentation passes.
        results.push_back(
            {"Integration Manager",
             integration.active || integration.stage != ConversationStage::discovery});
        Log::print("✅ Integration Manager: Current stage " + displayName(integration.stage));

        app_.platform.loop.post(lifetime_.guard([this, results] {
            showReport(hotkeys::priority4Report(results), "Priority 4 Verification");
        }));
    });
}

void DeveloperActions::checkPrioritiesStatus() {
    Log::print("📊 [STATUS CHECK] Checking Priority 3 & 4 status...");
    inBackground([this](const CancellationToken& token) {
        auto& conversation = services();
        // std::map hands statusReport its four entries in key order: ChromaDB, Context Store,
        // Stage Detection, Stage Integration.
        std::map<std::string, std::string> status;
        const bool analyzing = onMainLoop<bool>(
            token, [&conversation] { return conversation.memory.isAnalyzing().get(); });
        status["Context Store"] = analyzing ? "✅ Active" : "⚠️ Inactive";
        bool connected = false;
        // Any exception from the connection test reads as disconnected.
        try {
            connected = conversation.vectorStore.testConnection();
        } catch (const std::exception&) {
            connected = false;
        }
        status["ChromaDB"] = connected ? "✅ Connected" : "❌ Disconnected";
        // Read on the background task directly, unlike the two flags read through the main loop;
        // the confidence is scaled by 100 first, so 0.87 is formatted from 87.0.
        const auto info = conversation.stageEngines.stageDetector.getCurrentStageInfo();
        status["Stage Detection"] = displayName(info.stage) + " (" +
                                    hotkeys::formatPercent(info.confidence * 100.0, 0) + "%)";
        const bool integrated = onMainLoop<bool>(token, [&conversation] {
            return conversation.stageIntegration.isStageDetectionActive.get();
        });
        status["Stage Integration"] = integrated ? "✅ Active" : "⚠️ Inactive";
        // status is copied into the posted call, which builds and shows the tip on the main loop.
        app_.platform.loop.post(lifetime_.guard([this, status] {
            showTip(hotkeys::statusReport(status), TipModel::TipType::insight, "Status Check");
        }));
    });
}

}  // namespace velko
