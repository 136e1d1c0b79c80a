#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/speech/PocketSphinxDecoder.h"

namespace velko {

// What is missing from `model`, or why its folder cannot be read, in words for the user that
// name its folder; nothing when its three parts are there. Cheap: looks at the files only.
std::optional<std::string> missingModelParts(const PocketSphinxModel& model);

// A trial takes about a second; far longer means the loader or the decoder is stuck on the files.
inline constexpr std::chrono::milliseconds kModelLoadLimit = std::chrono::minutes(1);

// Why `model` cannot be used, in words for the user that name its folder; nothing when it loads,
// its dictionary holds words and it hears the trial recording right. PocketSphinx ends or crashes
// the whole process on some damaged files (it calls exit() from inside its loader, or reads past
// a table cut short at the first audio), so the model is first tried by `checker`
// (velko-speech-check), a program of its own that only it can end: it loads the model and decodes
// a second of known speech installed beside it. One still running after `limit` is killed. Blocks
// for about as long as the trial takes (a second). When the checker cannot be started, or cannot
// find its recording, says so in the log and answers nothing: the load itself will tell.
//
// With a `memory` file, a model that passed is remembered there by its files (path, size and
// time of change of each), and is not tried again while none of them has changed: the model is
// then loaded once, by the recogniser.
std::optional<std::string> findModelProblem(const PocketSphinxModel& model,
                                            const std::filesystem::path& checker,
                                            std::chrono::milliseconds limit = kModelLoadLimit,
                                            const std::filesystem::path& memory = {});

}  // namespace velko
