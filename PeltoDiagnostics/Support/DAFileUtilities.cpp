#include "PeltoDiagnostics/Support/DAFileUtilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace diagnostics {

namespace fs = std::filesystem;

fs::path DADevicePath(std::string_view devicePath) { return kestros::root::path(devicePath); }

kestros::Result<fs::path> DAMakePrivateFolder(std::string_view devicePath) {
    fs::path real = kestros::root::path(devicePath);
    if (!kestros::root::isInside(real) || real == kestros::root::deviceRoot())
        return kestros::Error::posix(EINVAL, "not a folder inside the device root: " + std::string(devicePath));
    return DAMakePrivateFolderAtPath(real);
}

kestros::Result<fs::path> DAMakePrivateFolderAtPath(const fs::path& path) {
    // Walk down from the root: every component that exists must be a real folder, never a link,
    // and every missing one is made private.
    fs::path root = kestros::root::deviceRoot();
    fs::path relative = path.lexically_relative(root);
    fs::path current = root;
    if (relative.empty() || *relative.begin() == "..") current = path.root_path(), relative = path.relative_path();
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return kestros::Error::posix(EINVAL, "a private folder path must not climb: " + path.string());
        current /= part;
        struct stat st {};
        if (::lstat(current.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return kestros::Error::posix(ELOOP, "a link stands at " + current.string());
            if (!S_ISDIR(st.st_mode)) return kestros::Error::posix(ENOTDIR, "not a folder: " + current.string());
            continue;
        }
        if (errno != ENOENT) return kestros::Error::fromErrno(current.string());
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return kestros::Error::fromErrno(current.string());
        // Another thread may have made it at the same moment; look again below.
        struct stat made {};
        if (::lstat(current.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || S_ISLNK(made.st_mode))
            return kestros::Error::posix(EEXIST, "cannot make the folder " + current.string());
        ::chmod(current.c_str(), 0700);
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return kestros::Error::fromErrno(path.string());
    if (!S_ISDIR(st.st_mode)) return kestros::Error::posix(ENOTDIR, "not a folder: " + path.string());
    if (st.st_uid != ::geteuid()) return kestros::Error::posix(EPERM, "the folder belongs to another user: " + path.string());
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return kestros::Error::fromErrno(path.string());
    return path;
}

kestros::Status DARemoveTree(const fs::path& path) { return kestros::root::removeTree(path); }

kestros::Status DARemoveDeviceTree(std::string_view devicePath) {
    fs::path real = kestros::root::path(devicePath);
    if (!kestros::root::isInside(real) || real == kestros::root::deviceRoot())
        return kestros::Error::posix(EINVAL, "not a path inside the device root: " + std::string(devicePath));
    return kestros::root::removeTree(real);
}

bool DAIsSafeFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace diagnostics
