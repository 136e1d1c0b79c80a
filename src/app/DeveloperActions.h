#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys/DeveloperShortcuts.h"
#include "hotkeys/VerificationReports.h"
#include "model/TipModel.h"
#include "platform/BackgroundJobs.h"
#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/MainThread.h"

namespace velko {

class Application;
class ConversationServices;

// The application's developer actions, most of them on developer hot keys: the vector store's
// server check and clearing, self-tests of the store, the hot keys and the conversation memory,
// their quick tests and verification reports, the stage-integration switches and demo tips. They
// report through tips in the smart panel and console lines, never to the error manager. Each
// starts on the main loop; store and memory work runs on the pool and comes back to the main
// loop for every tip and every reading of published state.
class DeveloperActions final : public hotkeys::DeveloperActionTarget {
public:
    explicit DeveloperActions(Application& app);
    // Cancels the runs under way and waits for them.
    ~DeveloperActions() override;
    DeveloperActions(const DeveloperActions&) = delete;
    DeveloperActions& operator=(const DeveloperActions&) = delete;

    // Asks the user, on the main loop, whether to go on with a destructive step; `answer` gets
    // true to go on. Set once, by the windows; without it nothing destructive runs.
    std::function<void(const std::string& question, std::function<void(bool)> answer)> confirm;

    void checkChromaDBServer() override;
    // Deletes the signed-in user's stored conversations, once the user has confirmed.
    void clearAllConversationData() override;
    void verifyPriority1Completion() override;
    void checkPrioritiesStatus() override;
    void quickTestChromaDB() override;
    void quickTestKeyboardShortcuts() override;
    void quickTestContextStore() override;
    void enableStageIntegration() override;
    void enableStageIntegrationForTesting() override;
    void verifyPriority4Completion();
    void showSuggestionTip();
    void showWarningTip();
    void showInsightTip();
    void handleGPT4TestRequest();

    // The self-tests. Each yields whether it passed and never fails; all but the keyboard test
    // block, on a worker (the keyboard test runs on the main loop).
    bool testChromaDBServer();
    bool testCollectionCreation();
    bool testStorageAndRetrieval();
    bool testKeyboardShortcuts();
    bool testContextStore(const CancellationToken& token);

private:
    ConversationServices& services() const;
    // On the pool; `run` gets the token that the destructor cancels.
    void inBackground(std::function<void(const CancellationToken&)> run);
    // From a worker: `read` on the main loop, its answer back.
    template <class T>
    T onMainLoop(const CancellationToken& token, std::function<T()> read) {
        T value{};
        runOnMainAndWait(loop(), lifetime_.guard([&value, &read] { value = read(); }), token);
        return value;
    }
    MainLoop& loop() const;
    void showTip(std::string text, TipModel::TipType type, std::optional<std::string> source,
                 std::optional<float> confidence = std::nullopt);
    void showReport(const hotkeys::VerificationReport& report, const char* source);
    void clearConfirmedFor(const std::string& userId);

    Application& app_;
    BackgroundJobs runs_;
    DelayedCalls later_;
    Lifetime lifetime_;
};

}  // namespace velko
