#pragma once

#include "hotkeys/KeyboardShortcutsManager.h"
#include "platform/NotificationCenter.h"

namespace velko::hotkeys {

// The application's developer actions that developer hot keys run.
class DeveloperActionTarget {
public:
    virtual ~DeveloperActionTarget() = default;
    virtual void checkChromaDBServer() = 0;
    virtual void clearAllConversationData() = 0;
    virtual void verifyPriority1Completion() = 0;
    virtual void checkPrioritiesStatus() = 0;
    virtual void quickTestChromaDB() = 0;
    virtual void quickTestKeyboardShortcuts() = 0;
    virtual void quickTestContextStore() = 0;
    virtual void enableStageIntegration() = 0;
    virtual void enableStageIntegrationForTesting() = 0;
};

// Every hot key from nothing: the 21 built-in ones, then the 25 developer keys (⌘⌥ and ⌘⌥⌃
// combinations), with their listings. Runs at every sign-in; each run drops the developer keys of
// the one before and takes new ids. Without a target the keys that need it do nothing, and the
// two test stubs ask over the bus. Main loop only.
void registerTestingShortcuts(KeyboardShortcutsManager& manager, DeveloperActionTarget* target,
                              NotificationCenter& notifications);

}  // namespace velko::hotkeys
