#pragma once

#include <filesystem>
#include <string_view>

namespace velko {

// Replaces `path` with `bytes` (creating its folder if needed) through a temporary file in the
// same folder, flushed and then renamed over it: readers and crashes see the old file or the new
// one, never a torn one. The new file is readable by its owner only. Throws std::system_error or
// std::filesystem::filesystem_error; nothing of the attempt is left behind.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velko
