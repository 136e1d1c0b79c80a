// The instructions the agent sends with its first message.
#include "automation/ClaudeAutomationManager.h"

namespace velko::automation {

// Returns fixed instructions with `command` inserted verbatim after "TASK: ", without escaping or
// trimming. An empty command leaves "TASK: " followed by the blank lines. The leading adjacent
// literals join at compile time into one `const char*`. The `+` with the `std::string` parameter
// is what turns the whole expression into a `std::string`, so `command` must stay a `std::string`
// for this to compile.
std::string ClaudeAutomationManager::calendarPrompt(const std::string& command) {
    return "You are controlling a macOS Calendar app with EXACT precision required.\n"
           "\n"
           "CRITICAL DISPLAY INFO:\n"
           "- Display resolution: 1280x800 (optimized for accuracy)\n"
           "- Take a screenshot first to see the current state\n"
           "- Always validate what you see before clicking\n"
           "\n"
           "TASK: " +
           command +
           "\n"
           "\n"
           "MANDATORY STEP-BY-STEP PROCESS:\n"
           "1. Take a screenshot and describe exactly what you see\n"
           "2. Locate the specific element precisely\n"
           "3. Click with pin-point accuracy at the element's centre\n"
           "4. Take a screenshot to verify\n"
           "5. If it failed, try nearby coordinates or another approach\n"
           "6. Continue only after confirming success\n"
           "\n"
           "CALENDAR-SPECIFIC UI GUIDANCE:\n"
           "- The \"New Event\" button is usually in the top toolbar, shown as \"+\" or \"New\"\n"
           "- Events can be created by double-clicking time slots such as \"11:00 AM\"\n"
           "- The keyboard shortcut ⌘N makes a new event\n"
           "- The save button reads \"Add\", \"Save\" or \"Done\"\n"
           "\n"
           "CRITICAL RULES:\n"
           "- Click at the centre of buttons and elements\n"
           "- If the expected element is not visible, describe what is\n"
           "- Use keyboard shortcuts if clicking fails\n"
           "- Never proceed without visual confirmation\n"
           "\n"
           "START: Take a screenshot and tell me exactly what Calendar interface elements you "
           "can see.";
}

// Builds the same way as `calendarPrompt`, with `task` inserted after "TASK: ". Every other line
// is fixed, including the step list and its rule against keyboard shortcuts, so no part of the
// instructions varies with `task` except that one line.
std::string ClaudeAutomationManager::loopPrompt(const std::string& task) {
    return "MACOS CALENDAR - MOUSE ONLY MODE\n"
           "\n"
           "DISPLAY: 1280x800 resolution (CRITICAL for accuracy)\n"
           "NO KEYBOARD SHORTCUTS - Use only mouse clicks\n"
           "\n"
           "TASK: " +
           task +
           "\n"
           "\n"
           "REQUIRED STEPS:\n"
           "1. Take a screenshot first\n"
           "2. Look for the Calendar app in the interface\n"
           "3. Find the \"+\" or \"New Event\" button in the Calendar toolbar\n"
           "4. Click at the exact centre of the button\n"
           "5. Take a screenshot to verify that the event dialog opened\n"
           "6. Click in the title field, then type \"Dentist Appointment\"\n"
           "7. Look for the \"Add\" or \"Save\" button\n"
           "8. Click the save button\n"
           "9. Take a final screenshot to confirm\n"
           "\n"
           "RULES:\n"
           "- NO ⌘N or other keyboard shortcuts\n"
           "- Use precise mouse coordinates only\n"
           "- Take a screenshot after every click\n"
           "- Describe what you see before each action\n"
           "\n"
           "START: Take screenshot and describe Calendar interface.";
}

}  // namespace velko::automation
