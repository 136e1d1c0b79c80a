/*
 * Replaces files through a temporary beside the target that is flushed, then renamed over it, and
 * moves damaged files aside under a free name. ReplacementFile owns the temporary's descriptor and
 * name; writeFileAtomically drives it as create, write, commit, and its destructor removes the
 * temporary whenever the rename was not reached.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace velko {
namespace {

std::system_error systemError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

// A temporary file beside the target that replaces it in one rename, or disappears.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::filesystem::path& target)
        : target_(target), temporary_(target.string() + ".tmp-XXXXXX") {
        // mkstemp rewrites the trailing XXXXXX in place, so temporary_ then holds the real name
        // used by rename and unlink.
        fd_ = ::mkstemp(temporary_.data());
        if (fd_ < 0) throw systemError("cannot create " + temporary_);
    }
    ~ReplacementFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(temporary_.c_str());
    }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    void write(std::string_view text) {
        while (!text.empty()) {
            const auto written = ::write(fd_, text.data(), text.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) throw systemError("cannot write " + temporary_);
            // A short write leaves the rest in view, which the loop sends again; EINTR retries
            // without moving.
            text.remove_prefix(static_cast<size_t>(written));
        }
    }

    // The data reaches the disk before the name does, so a crash leaves the old file or the new
    // one, never a torn one.
    void commit() {
        if (::fsync(fd_) != 0) throw systemError("cannot flush " + temporary_);
        ::close(std::exchange(fd_, -1));
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            throw systemError("cannot replace " + target_.string());
        }
        committed_ = true;
        // Flushing the folder makes the rename itself last across a crash; a folder that cannot be
        // opened is skipped, as the file is already in place.
        syncFolder();
    }

private:
    void syncFolder() const {
        const int folder =
            ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return;
        ::fsync(folder);
        ::close(folder);
    }

    std::filesystem::path target_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    ReplacementFile file(path);
    file.write(bytes);
    file.commit();
}

std::filesystem::path keepFileAside(const std::filesystem::path& path, const std::string& suffix) {
    constexpr int attempts = 100;
    const std::string base = path.string() + suffix;
    std::string aside = base;
    // Tries base, then base-2 up to base-100 (100 names); the 101st failure throws, as does any
    // error other than EEXIST.
    for (int n = 2;
         ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0; ++n) {
        if (errno != EEXIST || n > attempts) throw systemError("cannot keep " + path.string());
        aside = base + "-" + std::to_string(n);
    }
    return aside;
}

}  // namespace velko
