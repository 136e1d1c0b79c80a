#pragma once

#include <cstdint>
#include <optional>

namespace velko {

// The memory the process holds for itself: RssAnon + RssShmem of /proc/self/status, in bytes;
// nothing when that cannot be read.
std::optional<uint64_t> processMemoryFootprint();
// The machine's physical memory, in bytes.
uint64_t physicalMemorySize();

}  // namespace velko
