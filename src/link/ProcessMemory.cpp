/*
 * Reads the process's resident anonymous and shared memory from the Linux status file, and the
 * machine's physical memory from sysconf, both as byte counts.
 */
#include "link/ProcessMemory.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace velko {

std::optional<uint64_t> processMemoryFootprint() {
    std::ifstream status("/proc/self/status");
    std::string line;
    uint64_t kilobytes = 0;
    int found = 0;
    while (std::getline(status, line)) {
        if (!line.starts_with("RssAnon:") && !line.starts_with("RssShmem:")) continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        uint64_t value = 0;
        if (!(fields >> value)) return std::nullopt;
        kilobytes += value;
        ++found;
    }
    // Both lines must be found; one alone gives nothing rather than a partial sum. The file counts
    // in kB, so 2048 + 512 gives 2,621,440 bytes.
    if (found != 2) return std::nullopt;
    return kilobytes * 1024;
}

uint64_t physicalMemorySize() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // A failing sysconf returns -1, and that yields 0 here.
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * pageSize : 0;
}

}  // namespace velko
