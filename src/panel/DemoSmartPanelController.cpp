/*
 * Keeps the demo panel's content in values created on the main loop, which start empty with both
 * flags false. resetDemoContent and setDemoContent only assign these values, and the reset also
 * sets the analysing flag; isInDemoMode is not changed by these methods.
 */
#include "panel/DemoSmartPanelController.h"

namespace velko {

DemoSmartPanelController::DemoSmartPanelController(MainLoop& loop)
    : isInDemoMode(false, loop),
      demoSummary({}, loop),
      demoPhases({}, loop),
      demoActions({}, loop),
      isAnalyzing(false, loop) {}

void DemoSmartPanelController::resetDemoContent(bool analyzing) {
    isAnalyzing.set(analyzing);
    demoSummary.set({});
    demoPhases.set({});
    demoActions.set({});
}

void DemoSmartPanelController::setDemoContent(std::vector<std::string> summary,
                                              ConversationPhases phases,
                                              std::vector<ContextualAction> actions) {
    demoSummary.set(std::move(summary));
    demoPhases.set(std::move(phases));
    demoActions.set(std::move(actions));
}

}  // namespace velko
