#pragma once

#include <optional>
#include <string>

#include "platform/speech/PocketSphinxDecoder.h"

namespace velko {

// What is missing from `model`, in words for the user that name its folder; nothing when its
// three parts are there. Cheap: looks at the files only.
std::optional<std::string> missingModelParts(const PocketSphinxModel& model);

// Why `model` cannot be used, in words for the user that name its folder; nothing when it loads
// and its dictionary holds words. PocketSphinx ends the whole process on some damaged files (it
// calls exit() from inside its loader), so the model is loaded first in a child process, where
// only the child can die of it. Blocks for about as long as a load takes (half a second).
std::optional<std::string> findModelProblem(const PocketSphinxModel& model);

}  // namespace velko
