#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestros/base/Error.h"

// File helpers for stored data. Paths are real paths (from root::path()); errors are in the
// POSIX domain with the errno as code and the path in the description.
namespace kestros::root {

namespace fs = std::filesystem;

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct Owner {
    uid_t uid;
    gid_t gid;
};

// Creates p and any missing parents, each new folder with exactly `mode` (whatever the umask).
// Folders that exist are left alone. When running as root, new folders are given to `owner` if
// one is given and differs; a failed ownership change is ignored (this is not the real device).
Status createDirectories(const fs::path& p, mode_t mode = 0755, std::optional<Owner> owner = std::nullopt);

// Replaces path with bytes so that a reader sees the old or the new content, never a part: a
// temporary file in the same folder, fsync, rename over path, fsync of the folder. The folder
// must exist.
Status writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode = 0644);

// Flushes every file system's pending writes to storage (the platform's whole-system sync).
// Test programs make it do nothing (a system-wide flush from every test slows the whole
// machine); a test that counts flushes installs its own hook.
void syncAllFileSystems();
// Empty: the real flush again.
void setSyncAllFileSystemsForTesting(std::function<void()> hook);

// Reads a regular file of at most maxBytes; larger files are refused (EFBIG) without reading.
constexpr size_t kDefaultMaxReadBytes = 64 * 1024 * 1024;
Result<std::string> readFile(const fs::path& path, size_t maxBytes = kDefaultMaxReadBytes);

// Creates a new file for writing; fails with EEXIST when anything is at path and never follows
// a symbolic link there (O_CREAT | O_EXCL | O_NOFOLLOW).
Result<UniqueFd> createFileExclusive(const fs::path& path, mode_t mode = 0644);

// Removes path and, for a folder, everything below it. Symbolic links are removed, never
// followed, so a link inside the tree cannot make it delete anything outside. A missing path is
// success.
Status removeTree(const fs::path& path);

}  // namespace kestros::root
