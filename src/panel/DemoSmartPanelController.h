#pragma once

#include <string>
#include <vector>

#include "insight/Coaching.h"
#include "panel/ActionExecutionController.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"

namespace velko {

// Demonstration content for the smart panel (a summary, phases and actions) that can be shown
// without a live conversation, with an analysing flag. Nothing in the app shows it yet. Main
// thread.
class DemoSmartPanelController {
public:
    explicit DemoSmartPanelController(MainLoop& loop);

    void beginDemoAnalysis() { resetDemoContent(true); }
    void endDemoAnalysis() { resetDemoContent(false); }
    // Sets the flag, then empties the content.
    void resetDemoContent(bool analyzing);
    // Summary, phases, then actions; the flag stays.
    void setDemoContent(std::vector<std::string> summary, ConversationPhases phases,
                        std::vector<ContextualAction> actions);

    Published<bool> isInDemoMode;
    Published<std::vector<std::string>> demoSummary;
    Published<ConversationPhases> demoPhases;
    Published<std::vector<ContextualAction>> demoActions;
    Published<bool> isAnalyzing;
};

}  // namespace velko
