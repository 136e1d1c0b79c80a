#pragma once

#include <string>

#include "insight/ConversationStage.h"

namespace velko {

// The stage as the logs and the cache records name it: "objectionHandling", "followUp", ….
std::string stageCaseName(ConversationStage stage);

}  // namespace velko
