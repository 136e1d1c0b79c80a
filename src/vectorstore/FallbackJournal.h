#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "vectorstore/SegmentFilters.h"

namespace velko {

// The file that keeps what the in-memory fallback holds, so that quitting (or a crash) while the
// server is away loses none of it: the whole list is written again after every change, through a
// temporary file and a rename, readable by its owner only; the file goes once nothing is held.
// The next start reads it back. Thread-safe.
class FallbackJournal {
public:
    struct Contents {
        Segments segments;
        // Why the file could not be used, in words for the user; it is then kept aside under
        // another name (or left alone), never deleted.
        std::optional<std::string> problem;
    };

    FallbackJournal(std::filesystem::path file, const Clock& clock);

    const std::filesystem::path& path() const { return file_; }

    // What the file holds; nothing when there is no file. A file that is not a journal (cut
    // short, garbage, another shape) is renamed aside with a ".damaged-<time>" suffix; when even
    // that fails it is left as it is and nothing is written to it in this run.
    Contents load();
    // Replaces the file with `segments`, or removes it when there are none. A failure is logged:
    // the segments are still in memory and the next change tries again.
    void save(const Segments& segments);

private:
    std::optional<std::string> keepDamagedFileAside(const std::string& why);

    const std::filesystem::path file_;
    const Clock& clock_;
    std::mutex mutex_;
    bool writable_ = true;
};

}  // namespace velko
