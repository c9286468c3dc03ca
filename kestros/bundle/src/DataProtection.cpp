#include "kestros/bundle/DataProtection.h"

#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kestros::bundle {

namespace {
std::atomic<bool> gLocked{false};
}

Result<int> protectionClassOfDescriptor(int fd) {
    int32_t v = 0;
    ssize_t n = fgetxattr(fd, kProtectionClassAttribute, &v, sizeof v);
    if (n < 0) {
        if (errno == ENODATA) return 0;
        return Error::posix(errno, "getclass");
    }
    if (n != sizeof v) return Error::posix(EINVAL, "getclass: attribute of the wrong size");
    return int(v);
}

Status setProtectionClassOfDescriptor(int fd, int protectionClass) {
    if (protectionClass < 0 || protectionClass > 4) return Error::posix(EINVAL, "setclass: no such class");
    if (gLocked.load()) {
        auto current = protectionClassOfDescriptor(fd);
        if (!current) return current.error();
        if (*current != protectionClass) return Error::posix(EPERM, "setclass: the device is locked");
        return {};
    }
    int32_t v = protectionClass;
    if (fsetxattr(fd, kProtectionClassAttribute, &v, sizeof v, 0) != 0) return Error::posix(errno, "setclass");
    return {};
}

void setDeviceLocked(bool locked) { gLocked.store(locked); }
bool deviceLocked() { return gLocked.load(); }

}  // namespace kestros::bundle
