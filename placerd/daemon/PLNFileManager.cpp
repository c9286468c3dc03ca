#include "placerd/daemon/PLNFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestros/bundle/ArchiveCopier.h"
#include "kestros/bundle/DataProtection.h"
#include "kestros/log/Log.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"

using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;

namespace {

std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> out;
    if (!path.empty() && path.front() == '/') out.push_back("/");
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string stripPrivate(std::string p) {
    if (p.starts_with("/private/")) p.erase(0, 8);
    return p;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

Status copyXattrs(int from, int to) {
    ssize_t n = flistxattr(from, nullptr, 0);
    if (n <= 0) return {};
    std::vector<char> names(static_cast<size_t>(n));
    n = flistxattr(from, names.data(), names.size());
    for (ssize_t i = 0; i < n;) {
        const char* name = names.data() + i;
        ssize_t len = fgetxattr(from, name, nullptr, 0);
        if (len >= 0) {
            std::vector<char> v(static_cast<size_t>(len));
            len = fgetxattr(from, name, v.data(), v.size());
            if (len >= 0) (void)fsetxattr(to, name, v.data(), size_t(len), 0);
        }
        i += ssize_t(strlen(name)) + 1;
    }
    return {};
}

}  // namespace

PLNFileManager& PLNFileManager::defaultManager() {
    static auto* m = new PLNFileManager;
    return *m;
}

Status PLNFileManager::removeItemAtURL(const fs::path& url) {
    if (url.empty()) return PLN_POSIX_ERROR(EFAULT, "nil url passed to -removeItemAtURL:error:");
    struct stat st;
    if (::lstat(url.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return PLN_POSIX_ERROR(errno, "removefile of {} failed: {}", url.string(), strerror(errno));
    }
    int slot = 0;
    auto note = [&](const char* path, int err) {
        if (err != ENOENT) PLN_LOG(kErr, "removefile hit error for {} : {}", path, strerror(err));
        // An item that vanished meanwhile must not hide a later real failure.
        if (slot == 0 || slot == ENOENT) slot = err;
    };
    auto unlinkItem = [&](const char* path) {
        return unlinkForTests ? unlinkForTests(path) : ::unlink(path);
    };
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkItem(url.c_str()) != 0) note(url.c_str(), errno);
    } else {
        char* paths[] = {const_cast<char*>(url.c_str()), nullptr};
        FTS* fts = fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
        if (!fts) return PLN_POSIX_ERROR(errno, "removefile of {} failed: {}", url.string(), strerror(errno));
        while (FTSENT* e = fts_read(fts)) {
            switch (e->fts_info) {
                case FTS_D: break;
                case FTS_DP:
                    if (::rmdir(e->fts_accpath) != 0) note(e->fts_path, errno);
                    break;
                case FTS_DNR:
                case FTS_ERR:
                case FTS_NS: note(e->fts_path, e->fts_errno); break;
                default:
                    if (unlinkItem(e->fts_accpath) != 0) note(e->fts_path, errno);
            }
        }
        fts_close(fts);
    }
    if (slot != 0 && slot != ENOENT)
        return PLN_POSIX_ERROR(slot, "removefile of {} failed: {}", url.string(), strerror(slot));
    return {};
}

Status PLNFileManager::createDirectoryAtURL(const fs::path& url, bool intermediate, mode_t mode, int cls) {
    if (intermediate) {
        std::string partial;
        for (const auto& c : pathComponents(url.string())) {
            partial = c == "/" ? "/" : (partial.empty() || partial == "/" ? partial + c : partial + "/" + c);
            if (c == "/") continue;
            if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
                int e = errno;
                return PLN_POSIX_ERROR(e, "mkpath_np of {} failed: {}", url.string(), strerror(e));
            }
        }
    } else if (::mkdir(url.c_str(), mode) != 0 && errno != EEXIST) {
        int e = errno;
        return PLN_POSIX_ERROR(e, "mkdir of {} failed: {}", url.string(), strerror(e));
    }
    // An existing directory is success; a file in its place is no directory made (with a class,
    // opening it as a directory below refuses it).
    if (struct stat made; cls == -1) {
        if (int e = ::stat(url.c_str(), &made) != 0 ? errno : (S_ISDIR(made.st_mode) ? 0 : EEXIST); e != 0)
            return intermediate ? PLN_POSIX_ERROR(e, "mkpath_np of {} failed: {}", url.string(), strerror(e))
                                : PLN_POSIX_ERROR(e, "mkdir of {} failed: {}", url.string(), strerror(e));
    } else {
        Fd fd(::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) return PLN_POSIX_ERROR(errno, "opendir of {} failed: {}", url.string(), strerror(errno));
        if (auto st = kestros::bundle::setProtectionClassOfDescriptor(fd.get(), cls); !st)
            return PLN_POSIX_ERROR(int(st.error().code()), "Failed to setclass({}) on directory {}: {}", cls,
                                   url.string(), strerror(int(st.error().code())));
    }
    return {};
}

Status PLNFileManager::copyTree(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return Error::posix(errno);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        ssize_t n = ::readlink(from.c_str(), buf, sizeof buf - 1);
        if (n < 0) return Error::posix(errno);
        buf[n] = 0;
        if (::symlink(buf, to.c_str()) != 0) return Error::posix(errno);
        (void)::lchown(to.c_str(), st.st_uid, st.st_gid);
        (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) return Error::posix(errno);
        // An existing link at the destination is refused before anything is written through it.
        Fd dst(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dst.get() < 0) return Error::posix(errno);
        std::error_code ec;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            if (auto s = copyTree(it->path(), to / it->path().filename()); !s) return s;
        if (ec) return Error::posix(ec.value());
        Fd src(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (src.get() >= 0) copyXattrs(src.get(), dst.get());
        (void)::fchown(dst.get(), st.st_uid, st.st_gid);
        (void)::fchmod(dst.get(), st.st_mode & 07777);
        (void)::futimens(dst.get(), times);
        return {};
    }
    if (!S_ISREG(st.st_mode)) return Error::posix(ENOTSUP);
    Fd src(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (src.get() < 0) return Error::posix(errno);
    Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (dst.get() < 0) return Error::posix(errno);
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(src.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::posix(errno);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(dst.get(), buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return Error::posix(errno);
            done += w;
        }
    }
    copyXattrs(src.get(), dst.get());
    (void)::fchown(dst.get(), st.st_uid, st.st_gid);
    (void)::fchmod(dst.get(), st.st_mode & 07777);
    (void)::futimens(dst.get(), times);
    return {};
}

Status PLNFileManager::copyItemAtURL(const fs::path& from, const fs::path& to) {
    if (auto st = copyTree(from, to); !st) {
        int e = int(st.error().code());
        return PLN_POSIX_ERROR(e, "copyfile of {} to {} failed: {}", from.string(), to.string(), strerror(e));
    }
    return {};
}

Status PLNFileManager::copyItemIfExistsAtURL(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return PLN_POSIX_ERROR(errno, "stat of {} failed: {}", from.string(), strerror(errno));
    }
    return copyItemAtURL(from, to);
}

Status PLNFileManager::moveItemAtURL(const fs::path& from, const fs::path& to) {
    int r = renameForTests ? renameForTests(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
    if (r == 0) return {};
    int e = errno;
    if (e != EXDEV) return PLN_POSIX_ERROR(e, "rename of {} to {} failed: {}", from.string(), to.string(), strerror(e));
    if (auto st = copyItemAtURL(from, to); !st) return st;
    Status removed = removeAfterCopyForTests ? removeAfterCopyForTests(from) : removeItemAtURL(from);
    if (!removed)
        PLN_LOG(kErr, "Failed to remove move source after copy at {} : {}", from.string(), removed.error().description());
    return {};
}

Status PLNFileManager::moveItemIfExistsAtURL(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return PLN_POSIX_ERROR(errno, "stat of {} failed: {}", from.string(), strerror(errno));
    }
    return moveItemAtURL(from, to);
}

Result<fs::path> PLNFileManager::createTemporaryDirectoryInDirectoryURL(const fs::path& dir) {
    std::string tmpl = (dir / "temp.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        int e = errno;
        Error::UserInfo info = PLNLegacyInfo(nullptr);
        info["PathArgument"] = (dir / "temp.XXXXXX").string();
        return PLNCreateError(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 4, Error::posix(e), info,
                              fmt::format("Failed to create temp dir at path {}", (dir / "temp.XXXXXX").string()));
    }
    return fs::path(tmpl);
}

Result<std::vector<fs::path>> PLNFileManager::urlsForItemsInDirectoryAtURL(const fs::path& dir, bool ignoringSymlinks) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        int e = errno;
        if (fd >= 0) ::close(fd);
        // A link where a folder is expected is "not a folder", as the platform's opendir says.
        if (e == ELOOP) e = ENOTDIR;
        return PLN_POSIX_ERROR(e, "_IterateDirectory for {} returned {}", dir.string(), strerror(e));
    }
    std::vector<fs::path> out;
    // Only readdir() may set errno here: the log line of a left-out link may leave one behind.
    for (;;) {
        errno = 0;
        dirent* ent = readdir(d);
        if (!ent) break;
        std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = ent->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (ignoringSymlinks && type == DT_LNK) {
            PLN_LOG(kNotice, "Ignoring symlink at {}/{}", dir.string(), name);
            continue;
        }
        out.push_back(dir / name);
    }
    int e = errno;
    closedir(d);
    if (e) return PLN_POSIX_ERROR(e, "_IterateDirectory for {} returned {}", dir.string(), strerror(e));
    return out;
}

Status PLNFileManager::createSymbolicLinkAtURL(const fs::path& link, const fs::path& dest) {
    if (::symlink(dest.c_str(), link.c_str()) != 0)
        return PLN_POSIX_ERROR(errno, "Could not create symlink containing {} at {}: {}", dest.string(), link.string(),
                               strerror(errno));
    return {};
}

Result<fs::path> PLNFileManager::destinationOfSymbolicLinkAtURL(const fs::path& link) {
    char buf[1025];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n < 0) return PLN_POSIX_ERROR(errno, "Could not readlink {} : {}", link.string(), strerror(errno));
    // A content longer than 1024 bytes would come back cut short: a wrong path, not a destination.
    if (n > 1024)
        return PLN_POSIX_ERROR(ENAMETOOLONG, "Could not readlink {} : {}", link.string(), strerror(ENAMETOOLONG));
    fs::path target(std::string(buf, size_t(n)));
    if (target.is_absolute()) return target;
    return link.parent_path() / target;
}

bool PLNFileManager::itemExistsAtURL(const fs::path& url) {
    struct stat st;
    if (::lstat(url.c_str(), &st) == 0) return true;
    if (errno != ENOENT) PLN_LOG(kErr, "Failed to determine if {} exists: {}", url.string(), strerror(errno));
    return false;
}

bool PLNFileManager::itemDoesNotExistAtURL(const fs::path& url) {
    struct stat st;
    if (::lstat(url.c_str(), &st) == 0) return false;
    if (errno == ENOENT) return true;
    PLN_LOG(kErr, "Failed to determine if {} exists: {}", url.string(), strerror(errno));
    return false;
}

Result<int> PLNFileManager::dataProtectionClassOfItemAtURL(const fs::path& url) {
    Fd fd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return PLN_POSIX_ERROR(errno, "Failed to open {} : {}", url.string(), strerror(errno));
    auto cls = kestros::bundle::protectionClassOfDescriptor(fd.get());
    if (!cls) {
        int e = int(cls.error().code());
        return PLN_POSIX_ERROR(e, "Failed to getclass of file {}: {}", url.string(), strerror(e));
    }
    return *cls;
}

Status PLNFileManager::setDataProtectionClassOfItemAtURL(const fs::path& url, int cls,
                                                         const std::function<bool(int)>& predicate) {
    int fd0 = ::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd0 < 0 && errno == ELOOP) fd0 = ::open(url.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    Fd fd(fd0);
    if (fd.get() < 0) return PLN_POSIX_ERROR(errno, "Failed to open {} : {}", url.string(), strerror(errno));
    if (predicate) {
        auto current = kestros::bundle::protectionClassOfDescriptor(fd.get());
        if (!current) {
            int e = int(current.error().code());
            return PLN_POSIX_ERROR(e, "Failed to getclass of file {}: {}", url.string(), strerror(e));
        }
        if (!predicate(*current)) return {};
    }
    if (auto st = kestros::bundle::setProtectionClassOfDescriptor(fd.get(), cls); !st) {
        int e = int(st.error().code());
        return PLN_POSIX_ERROR(e, "Failed to setclass({}) on file {}: {}", cls, url.string(), strerror(e));
    }
    return {};
}

Status PLNFileManager::traverseDirectory(const fs::path& url,
                                         const std::function<bool(FTSENT*, std::optional<Error>&)>& block) {
    char* paths[] = {const_cast<char*>(url.c_str()), nullptr};
    FTS* fts = fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
    if (!fts) return PLN_POSIX_ERROR(errno, "fts_open failed for {} with error {}", url.string(), strerror(errno));
    std::optional<Error> error;
    bool ok = true;
    while (FTSENT* e = fts_read(fts)) {
        if (e->fts_info == FTS_ERR || e->fts_info == FTS_DNR || e->fts_info == FTS_NS) {
            error = PLN_POSIX_ERROR(e->fts_errno, "Error for path {}: {}", url.string(), strerror(e->fts_errno));
            ok = false;
            break;
        }
        if (!block(e, error)) {
            ok = false;
            break;
        }
    }
    if (fts_close(fts) != 0 && !error) {
        error = PLN_POSIX_ERROR(errno, "fts_close failed for {} with error {}", url.string(), strerror(errno));
        ok = false;
    }
    if (!ok) {
        if (error) return *error;
        return PLN_ERROR(1, std::nullopt, nullptr, "No error was specified but the operation failed.");
    }
    return {};
}

Status PLNFileManager::captureStoreDataFromDirectory(const fs::path& from, const fs::path& to, bool doCopy,
                                                     bool failureIsFatal) {
    static const char* const legacy[] = {"ManifestCaptureFailed", "MelodelArtworkCaptureFailed",
                                         "MelodelMetadataCaptureFailed", "GeoJSONCaptureFailed"};
    const auto& names = PLNGlobalConfiguration::appBundleMetadataItemNames();
    for (size_t i = 0; i < names.size(); i++) {
        fs::path src = from / names[i], dst = to / names[i];
        Status st = doCopy ? copyItemIfExistsAtURL(src, dst) : moveItemIfExistsAtURL(src, dst);
        if (st) continue;
        Error e = doCopy ? PLN_ERROR(24, st.error(), legacy[i], "Failed to copy {} to {}", src.string(), dst.string())
                         : PLN_ERROR(24, st.error(), legacy[i], "Failed to move {} to {}", src.string(), dst.string());
        if (failureIsFatal) return e;
    }
    return {};
}

Status PLNFileManager::markBundleAsPlaceholder(const fs::path& bundle) {
    uint32_t one = 1;
    if (lsetxattr(bundle.c_str(), PLNPlaceholderAttribute, &one, sizeof one, 0) != 0) {
        int e = errno;
        return PLN_ERROR(4, Error::posix(e), nullptr, "Could't set placeholder EA on \"{}\": {}", bundle.string(),
                         strerror(e));
    }
    return {};
}

bool PLNFileManager::bundleAtURLIsPlaceholder(const fs::path& bundle) {
    uint32_t v;
    return lgetxattr(bundle.c_str(), PLNPlaceholderAttribute, &v, sizeof v) == ssize_t(sizeof v) &&
           lgetxattr(bundle.c_str(), PLNPlaceholderAttribute, nullptr, 0) == ssize_t(sizeof v);
}

Status PLNFileManager::setInstallType(uint64_t type, const fs::path& bundle) {
    if (lsetxattr(bundle.c_str(), PLNInstallTypeAttribute, &type, sizeof type, 0) != 0) {
        int e = errno;
        return PLN_ERROR(4, Error::posix(e), nullptr, "Could't set installType EA on \"{}\": {}", bundle.string(),
                         strerror(e));
    }
    return {};
}

Result<uint64_t> PLNFileManager::installTypeForBundle(const fs::path& bundle) {
    uint64_t v = 0;
    ssize_t n = lgetxattr(bundle.c_str(), PLNInstallTypeAttribute, nullptr, 0);
    if (n < 0) {
        int e = errno;
        if (e == ENODATA) return uint64_t(0);
        return PLN_ERROR(4, Error::posix(e), nullptr, "Couldn't get installType EA from \"{}\": {}", bundle.string(),
                         strerror(e));
    }
    if (n != ssize_t(sizeof v))
        return PLN_ERROR(4, std::nullopt, nullptr, "getxattr for installType EA on {} returned {} (expected {})",
                         bundle.string(), n, sizeof v);
    n = lgetxattr(bundle.c_str(), PLNInstallTypeAttribute, &v, sizeof v);
    if (n != ssize_t(sizeof v))
        return PLN_ERROR(4, std::nullopt, nullptr, "getxattr for installType EA on {} returned {} (expected {})",
                         bundle.string(), n, sizeof v);
    return v;
}

Status PLNFileManager::standardizeOwnershipAtURL(const fs::path& url, uid_t uid, gid_t gid, bool validateSymlinks) {
    return traverseDirectory(url, [&](FTSENT* e, std::optional<Error>& error) {
        if (e->fts_info == FTS_DP) return true;
        const struct stat* st = e->fts_statp;
        if (st->st_uid != uid || st->st_gid != gid)
            if (::lchown(e->fts_accpath, uid, gid) != 0) PLN_LOG(kErr, "Could not chown {}: {}", e->fts_path, strerror(errno));
        const bool link = S_ISLNK(st->st_mode);
        if (validateSymlinks && link && !realPathForURL(e->fts_path, url)) {
            // This error has always carried its number, not a name, as its legacy value.
            Error::UserInfo info;
            info[Error::kLegacyErrorStringKey] = int64_t(70);
            error = PLNCreateError(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 70, std::nullopt, info,
                                   fmt::format("invalid symlink at {}", e->fts_path));
            return false;
        }
        // Links have no modes of their own on this system.
        if (link) return true;
        mode_t want = S_ISDIR(st->st_mode) ? 0755 : 0644;
        if ((st->st_mode & 07777) != want) {
            // Never through a link that took the item's place since it was examined; only where the
            // system cannot refuse links here does the plain call remain.
            int r = ::fchmodat(AT_FDCWD, e->fts_accpath, want, AT_SYMLINK_NOFOLLOW);
            if (r != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
                struct stat now;
                if (::lstat(e->fts_accpath, &now) == 0 && !S_ISLNK(now.st_mode)) r = ::fchmodat(AT_FDCWD, e->fts_accpath, want, 0);
            }
            if (r != 0) PLN_LOG(kErr, "Could not chmod {}: {}", e->fts_path, strerror(errno));
        }
        return true;
    });
}

bool PLNFileManager::validateSymlink(const std::string& path, int startingDepth, int* endingDepth) {
    int depth = startingDepth;
    for (const auto& c : pathComponents(path)) {
        if (c == "..") depth--;
        else if (c != "." && c != "/" && !c.empty()) depth++;
        if (depth < startingDepth) return false;
    }
    if (endingDepth) *endingDepth = depth;
    return true;
}

std::optional<fs::path> PLNFileManager::realPathWhatExistsInPath(const fs::path& url) {
    auto parts = pathComponents(url.string());
    for (size_t n = parts.size(); n >= 2; n--) {
        fs::path lead;
        for (size_t i = 0; i < n; i++) lead /= parts[i];
        struct stat st;
        if (::lstat(lead.c_str(), &st) != 0) continue;
        char buf[PATH_MAX];
        if (!::realpath(lead.c_str(), buf)) {
            // A link whose target is missing leads nobody knows where: it is no plain component.
            if (S_ISLNK(st.st_mode)) return std::nullopt;
            continue;
        }
        fs::path out(buf);
        fs::path rest;
        for (size_t i = n; i < parts.size(); i++) rest /= parts[i];
        PLN_LOG(kDebug, "Realpathed {} ; appending non-existing components {}", out.string(), rest.string());
        return rest.empty() ? out : out / rest;
    }
    return std::nullopt;
}

std::optional<fs::path> PLNFileManager::realPathAllowingNonExistentPathComponents(const fs::path& url, bool allow) {
    char buf[PATH_MAX];
    if (::realpath(url.c_str(), buf)) return fs::path(buf);
    int e = errno;
    if (e == ENOENT && allow) return realPathWhatExistsInPath(url);
    PLN_LOG(kErr, "Failed to realpath {} : {} at {}", url.string(), strerror(e), url.string());
    return std::nullopt;
}

std::optional<fs::path> PLNFileManager::realPathForURL(const fs::path& suspiciousURL, const fs::path& baseURL) {
    if (suspiciousURL.empty() || baseURL.empty()) {
        PLN_LOG(kErr, "The base path {} and/or suspicious path {} were nil", baseURL.string(), suspiciousURL.string());
        return std::nullopt;
    }
    std::string base = stripPrivate(baseURL.lexically_normal().string());
    std::string suspicious = stripPrivate(suspiciousURL.string());
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Components, not characters: "/var/x" is no prefix of "/var/xy/...".
    auto baseParts = pathComponents(base), suspParts = pathComponents(suspicious);
    bool prefix = suspParts.size() >= baseParts.size() && std::equal(baseParts.begin(), baseParts.end(), suspParts.begin());
    if (!prefix) {
        PLN_LOG(kErr, "supiscious path {} does not contain base path {} as a prefix", suspicious, base);
        return std::nullopt;
    }
    if (containsDotDotPathComponents(suspicious)) {
        PLN_LOG(kErr, "The suspicious path {} contains '..' paths, which are invalid", suspicious);
        return std::nullopt;
    }
    char buf[1025];
    std::optional<fs::path> linkTarget;
    ssize_t n = ::readlink(suspicious.c_str(), buf, sizeof buf);
    if (n > 1024) {
        // Judging a cut-short content would judge another link than the one that is followed.
        PLN_LOG(kErr, "Readlink failed: {}", strerror(ENAMETOOLONG));
        return std::nullopt;
    }
    if (n >= 0) {
        std::string content(buf, size_t(n));
        if (!content.empty() && content.front() == '/') {
            PLN_LOG(kErr, "Rejecting {} -> {}, as absolute symlinks are not allowed", suspicious, content);
            return std::nullopt;
        }
        int baseDepth = 0;
        if (!validateSymlink(base, 0, &baseDepth)) {
            PLN_LOG(kErr, "Failed to retrieve depth of {}", base);
            return std::nullopt;
        }
        std::string rel;
        for (size_t i = baseParts.size(); i + 1 < suspParts.size(); i++) rel += suspParts[i] + "/";
        rel += content;
        if (!validateSymlink(rel, baseDepth, nullptr)) {
            PLN_LOG(kErr, "Rejecting {} -> {}, as it is points outside or to the base {}", suspicious, rel, base);
            return std::nullopt;
        }
        linkTarget = fs::path(suspicious).parent_path() / content;
    } else if (errno != EINVAL && errno != ENOENT && errno != ENOTDIR) {
        PLN_LOG(kErr, "Readlink failed: {}", strerror(errno));
        return std::nullopt;
    }
    char realBase[PATH_MAX];
    if (!::realpath(base.c_str(), realBase)) {
        PLN_LOG(kErr, "Failed to retrieve realpath for base path {} ", base);
        return std::nullopt;
    }
    // For a link, where it leads is what must stay inside, through every link on the way.
    auto realSusp = realPathAllowingNonExistentPathComponents(linkTarget ? *linkTarget : fs::path(suspicious), true);
    if (!realSusp) {
        PLN_LOG(kErr, "Failed to retrieve realpath for suspicious path {}", suspicious);
        return std::nullopt;
    }
    // The resolved path is always checked, for links too: a link's target must stay inside.
    auto b = pathComponents(realBase), s = pathComponents(realSusp->string());
    if (b.size() <= 1 || s.size() <= 1) {
        PLN_LOG(kErr, "Rejecting {} with base {} because real component counts don't make sense (reals {} ; {})",
                suspicious, base, realBase, realSusp->string());
        return std::nullopt;
    }
    if (b.size() > 1 && b[1] == "private") b.erase(b.begin() + 1);
    if (s.size() > 1 && s[1] == "private") s.erase(s.begin() + 1);
    if (s.size() < b.size()) {
        PLN_LOG(kErr, "Rejecting {} with base {} because base component count is greater than child component count (reals {} ; {})",
                suspicious, base, realBase, realSusp->string());
        return std::nullopt;
    }
    for (size_t i = 0; i < b.size(); i++)
        if (b[i] != s[i]) {
            PLN_LOG(kErr, "Rejecting {} with base {} (reals {} ; {}) because components diverge at {} != {}", suspicious,
                    base, realBase, realSusp->string(), b[i], s[i]);
            return std::nullopt;
        }
    return *realSusp;
}

bool PLNBOMWrapper::extractedAttributeIsKept(std::string_view name) {
    if (name.starts_with("user.")) name.remove_prefix(5);
    return !name.starts_with(PLNOwnAttributePrefix);
}

Status PLNBOMWrapper::extractZipArchiveAtURL(const fs::path& archive, const fs::path& destination) {
    kestros::bundle::ArchiveCopyOptions options;
    options.extractPKZip = true;
    options.copyExtendedAttributes = true;
    options.copyResources = true;
    int slot = 0;
    options.openHook = [](int dirfd, const char* name, int flags, unsigned mode) {
        // The static, no-cache and single-writer marks have no counterpart here.
        return ::openat(dirfd, name, flags, mode);
    };
    // The placeholder mark and install type come only from the installer's own requests.
    options.keepAttribute = extractedAttributeIsKept;
    options.fileError = [&](const std::string& path, int err) {
        slot = err;
        PLN_LOG(kErr, "BOMCopier signaled file error on {} : {}", path, strerror(err));
        return 2;
    };
    options.fatalFileError = [&](const std::string& path, int err) {
        slot = err;
        PLN_LOG(kErr, "BOMCopier signaled fatal file error on {} : {}", path, strerror(err));
    };
    options.fatalError = [&](const std::string& what) { PLN_LOG(kErr, "BOMCopier signaled fatal error: {}", what); };
    PLNDisableCPUMonitor();
    Status st = kestros::bundle::copyArchive(archive, destination, options);
    PLNRestoreCPUMonitor();
    if (!st) {
        int err = slot ? slot : int(st.error().code());
        Error underlying = Error::posix(err, st.error().localizedDescription());
        return PLN_ERROR(5, underlying, "PackageExtractionFailed", "Could not extract archive");
    }
    if (slot) return PLN_ERROR(5, Error::posix(slot), "PackageExtractionFailed", "Could not extract archive");
    return {};
}
