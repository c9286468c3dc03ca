/*
 * Creates, reads, replaces and removes files and folders with plain POSIX calls, and turns
 * failures into errors through fail(), which works from errno. Checks are made on open descriptors
 * where the path could change in between: readFile() examines the file it has opened, and
 * removeTree() opens the top folder and lets removeContents() work downwards relative to
 * descriptors. The one piece of shared state is the hook that replaces the system-wide flush,
 * guarded by its own mutex.
 */
#include "kestros/root/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kestros::root {

namespace {

// Error::fromErrno() is given just the text, so the code has to be put in errno first.
Error fail(std::string_view what, const fs::path& p, int err) {
    errno = err;
    return Error::fromErrno(std::string(what) + " " + p.string());
}
// Takes errno as it stands on entry.
Error fail(std::string_view what, const fs::path& p) { return fail(what, p, errno); }

// write() may take part of the data: if 4 of 10 bytes go out, the loop continues with the other 6.
// Empty input succeeds without a call. On false, errno still tells the reason and part of the data
// may be written.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// Deep enough for any real tree, small enough that a hostile one cannot run us out of
// descriptors or stack.
constexpr int kMaxTreeDepth = 256;

// Empties the folder open at dirFd, which stays the caller's to close; where serves error messages
// alone. It stops at the first failure, and what was removed by then stays removed. removeTree()
// starts at depth 0, so depth 256 is still handled and 257 gives ELOOP. Each level keeps one
// descriptor open while it recurses.
Status removeContents(int dirFd, const fs::path& where, int depth) {
    if (depth > kMaxTreeDepth) return fail("Cannot remove (too deep)", where, ELOOP);
    // closedir() also closes the descriptor under the stream, and dirFd is still needed for the
    // removals below, so the stream gets a duplicate.
    int dupFd = ::dup(dirFd);
    if (dupFd < 0) return fail("Cannot read", where);
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return fail("Cannot read", where);
    }
    // Names first, removal after, so that removal does not disturb the directory stream.
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);

    for (const auto& name : names) {
        struct stat st;
        // Looks at the link itself, so a link to a folder counts as a non-folder and is unlinked
        // below. An entry that has vanished meanwhile is as good as removed.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return fail("Cannot remove", where / name);
        }
        if (S_ISDIR(st.st_mode)) {
            // The entry may have been swapped since the stat. O_NOFOLLOW makes the open fail on a
            // link instead of leading out of the tree.
            int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                Status s = removeContents(child, where / name, depth + 1);
                ::close(child);
                if (!s.ok()) return s;
                if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                    return fail("Cannot remove", where / name);
                continue;
            }
            // Replaced by a link or a file since the stat: remove that, without following.
            if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) return fail("Cannot remove", where / name);
        }
        // Without AT_REMOVEDIR this refuses folders, so a folder that took the entry's place after
        // the checks is reported, not removed.
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            if (errno == EISDIR) return fail("Cannot remove (changed while removing)", where / name);
            return fail("Cannot remove", where / name);
        }
    }
    return {};
}

}  // namespace

// Closes the old descriptor before taking the new one, so fd must not be the number already held:
// it would be closed and then kept.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Status createDirectories(const fs::path& p, mode_t mode, std::optional<Owner> owner) {
    if (p.empty()) return fail("Cannot create folder", p, ENOENT);
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail("Cannot create folder", p, ENOTDIR);
    }
    fs::path prefix;
    // Works from the top down: "a/b" tries "a", then "a/b". The path is normalized first, so
    // "a/../b" creates just "b".
    for (const auto& part : p.lexically_normal()) {
        if (part.empty()) continue;  // trailing separator
        prefix /= part;
        if (::mkdir(prefix.c_str(), mode) == 0) {
            // mkdir applies the umask; the caller asked for exactly this mode.
            ::chmod(prefix.c_str(), mode);
            if (owner && ::geteuid() == 0 && owner->uid != ::geteuid())
                (void)!::chown(prefix.c_str(), owner->uid, owner->gid);
            continue;
        }
        // EEXIST is the normal answer for parents already there, and also covers another process
        // creating the folder at the same moment. The stat then makes sure that it is a folder.
        if (errno != EEXIST) return fail("Cannot create folder", prefix);
        if (::stat(prefix.c_str(), &st) != 0) return fail("Cannot create folder", prefix);
        if (!S_ISDIR(st.st_mode)) return fail("Cannot create folder", prefix, ENOTDIR);
    }
    return {};
}

Status writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    if (path.filename().empty()) return fail("Cannot write", path, EISDIR);
    // "dir/notes" gets a temporary name such as "dir/.notes.XXXXXX", with the X's filled in by
    // mkostemp(). It must be in the same folder because rename() does not work across file
    // systems.
    std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail("Cannot write", path);
    // For failures while fd is open. err is passed by value because close() and unlink() may
    // change errno. After the close below, the failure paths clean up themselves, so that fd is
    // not closed twice.
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail("Cannot write", path, err);
    };
    if (!writeAll(fd, bytes)) return abandon(errno);
    // mkostemp() creates the file as 0600. The mode is set before the rename, so the file never
    // appears at path with the wrong one.
    if (::fchmod(fd, mode) != 0) return abandon(errno);
    // The data must reach storage before the rename; otherwise a crash could leave the new name
    // with missing content.
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("Cannot write", path, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("Cannot write", path, err);
    }
    // The rename is durable only once the folder is on disk too.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures from here on are not reported: the new content is already in place.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<std::string> readFile(const fs::path& path, size_t maxBytes) {
    // O_NONBLOCK so that a FIFO planted at path cannot hang the reader in open().
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return fail("Cannot read", path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail("Cannot read", path);
    if (S_ISDIR(st.st_mode)) return fail("Cannot read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) return fail("Cannot read (not a regular file)", path, EINVAL);
    if (uint64_t(st.st_size) > maxBytes) return fail("Cannot read (file too large)", path, EFBIG);
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    // One byte more than allowed, so that a file that has grown is noticed. SIZE_MAX is kept as it
    // is, since adding 1 would wrap to 0.
    const size_t limit = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
    std::string out;
    out.resize(size_t(st.st_size));
    size_t got = 0;
    // The file may grow while we read: read on to maxBytes + 1 to notice.
    for (;;) {
        // A full buffer is enlarged before reading, so read() has room and 0 means end of file.
        // With maxBytes 10000 and a 5000-byte file, the buffer goes to 10000, then 10001; if that
        // last byte is filled too, the file is too large.
        if (got == out.size()) {
            if (out.size() > maxBytes) return fail("Cannot read (file too large)", path, EFBIG);
            out.resize(std::min(limit, std::max<size_t>(out.size() * 2, 4096)));
        }
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("Cannot read", path);
        if (n == 0) break;
        got += size_t(n);
    }
    if (got > maxBytes) return fail("Cannot read (file too large)", path, EFBIG);
    out.resize(got);
    return out;
}

Result<UniqueFd> createFileExclusive(const fs::path& path, mode_t mode) {
    // open() applies the umask to mode, so the mode is set again on the open descriptor.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return fail("Cannot create", path);
    ::fchmod(fd.get(), mode);
    return fd;
}

Status removeTree(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail("Cannot remove", path);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail("Cannot remove", path);
        return {};
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The path is no longer a folder, so what is there now is unlinked without being followed.
        if (errno == ELOOP || errno == ENOTDIR) {  // became a link meanwhile
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail("Cannot remove", path);
            return {};
        }
        return fail("Cannot remove", path);
    }
    Status s = removeContents(fd, path, 0);
    ::close(fd);
    if (!s.ok()) return s;
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail("Cannot remove", path);
    return {};
}

namespace {
std::mutex& syncHookMutex() {
    // Allocated once and never destroyed, so it can still be used while static objects are torn
    // down at exit. The hook below is kept the same way.
    static auto* m = new std::mutex;
    return *m;
}
std::function<void()>& syncHook() {
    static auto* h = new std::function<void()>;
    return *h;
}
}  // namespace

void syncAllFileSystems() {
    std::function<void()> hook;
    {
        // Copies the hook under the lock and runs it after the lock is released, so a hook may
        // itself call the setter without deadlock.
        std::lock_guard l(syncHookMutex());
        hook = syncHook();
    }
    if (hook) hook();
    else ::sync();
}

// A flush on another thread may have copied the previous hook already, so that hook can still run
// after this returns.
void setSyncAllFileSystemsForTesting(std::function<void()> hook) {
    std::lock_guard l(syncHookMutex());
    syncHook() = std::move(hook);
}

}  // namespace kestros::root
