#pragma once

#include <optional>
#include <string>

#include "model/ScreenData.h"
#include "platform/Clock.h"

namespace velko::automation {

// One one-shot automation request.
struct AutomationTask {
    enum class ApplicationType { email, calendar, browser, documents, crm, automatic };

    std::string id;
    std::string voiceCommand;
    std::string context;
    ApplicationType targetApplication = ApplicationType::automatic;
    WallTime timestamp;
    std::optional<ScreenData> screenContext;
};

// "email", "calendar", "browser", "documents", "crm", "auto".
const char* rawValue(AutomationTask::ApplicationType type);

}  // namespace velko::automation
