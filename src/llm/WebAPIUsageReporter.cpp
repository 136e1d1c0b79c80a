#include "llm/WebAPIUsageReporter.h"

namespace velko {

UsageReporter& UsageReporter::shared() {
    static auto* reporter = new WebAPIUsageReporter(WebAPIClient::shared());
    return *reporter;
}

}  // namespace velko
