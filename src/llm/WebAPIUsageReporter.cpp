#include "llm/WebAPIUsageReporter.h"

namespace velko {}  // namespace velko
