#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velko {

// Replaces `path` with `bytes` (creating its folder if needed) through a temporary file in the
// same folder, flushed and then renamed over it: readers and crashes see the old file or the new
// one, never a torn one. The new file is readable by its owner only. Throws std::system_error or
// std::filesystem::filesystem_error; nothing of the attempt is left behind.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Renames `path` to `path` + `suffix` (with "-2", "-3", ... added while that name is taken), never
// replacing another file: a damaged file kept for the user to look at. Answers the new name;
// throws std::system_error when the file could not be moved.
std::filesystem::path keepFileAside(const std::filesystem::path& path, const std::string& suffix);

}  // namespace velko
