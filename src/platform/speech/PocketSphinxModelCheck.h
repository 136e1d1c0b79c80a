#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/speech/PocketSphinxDecoder.h"

namespace velko {

// What is missing from `model`, in words for the user that name its folder; nothing when its
// three parts are there. Cheap: looks at the files only.
std::optional<std::string> missingModelParts(const PocketSphinxModel& model);

// A load takes about half a second; far longer means the loader is stuck on the files.
inline constexpr std::chrono::milliseconds kModelLoadLimit = std::chrono::minutes(1);

// Why `model` cannot be used, in words for the user that name its folder; nothing when it loads
// and its dictionary holds words. PocketSphinx ends the whole process on some damaged files (it
// calls exit() from inside its loader), so the model is first loaded by `checker`
// (velko-speech-check), a program of its own that only it can end; one still loading after
// `limit` is killed. Blocks for about as long as a load takes (half a second). When the checker
// cannot be started, says so in the log and answers nothing: the load itself will tell.
std::optional<std::string> findModelProblem(const PocketSphinxModel& model,
                                            const std::filesystem::path& checker,
                                            std::chrono::milliseconds limit = kModelLoadLimit);

}  // namespace velko
