/*
 * Keeps a file's protection class as a four-byte integer in an extended attribute and limits
 * changes to it while a process-wide lock flag is set. A change passes the range check, then the
 * injected test fault, then the lock check, and is written last. Blocks handed over while locked
 * wait in a list that the next unlock empties and runs. One mutex guards the fault, the list and
 * each change of the flag.
 */
#include "kestros/bundle/DataProtection.h"

#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "kestros/base/Singleton.h"

namespace kestros::bundle {

namespace {
// Atomic because the setter and deviceLocked() read it without taking faultMutex.
std::atomic<bool> gLocked{false};

std::mutex& faultMutex() {
    // Allocated and never freed, so it stays usable while other statics are being destroyed at
    // exit.
    static auto* m = new std::mutex;
    return *m;
}
std::function<int(int, int)>& fault() {
    static auto* f = [] {
        auto* f = new std::function<int(int, int)>;
        registerSingletonReset([f] {
            std::lock_guard lock(faultMutex());
            *f = nullptr;
        });
        return f;
    }();
    return *f;
}
int injectedFault(int fd, int protectionClass) {
    std::lock_guard lock(faultMutex());
    // The callback runs with faultMutex held, so it must not call anything here that takes that
    // mutex. A non-zero result is used as an errno value.
    return fault() ? fault()(fd, protectionClass) : 0;
}
}  // namespace

void setProtectionClassFaultForTests(std::function<int(int fd, int protectionClass)> f) {
    std::lock_guard lock(faultMutex());
    fault() = std::move(f);
}

Result<int> protectionClassOfDescriptor(int fd) {
    int32_t v = 0;
    ssize_t n = fgetxattr(fd, kProtectionClassAttribute, &v, sizeof v);
    if (n < 0) {
        // A file without the attribute reads as class 0, the same as one explicitly set to 0.
        if (errno == ENODATA) return 0;
        return Error::posix(errno, "getclass");
    }
    // Catches shorter attributes; a longer one already fails in fgetxattr with ERANGE.
    if (n != sizeof v) return Error::posix(EINVAL, "getclass: attribute of the wrong size");
    return int(v);
}

Status setProtectionClassOfDescriptor(int fd, int protectionClass) {
    if (protectionClass < 0 || protectionClass > 4) return Error::posix(EINVAL, "setclass: no such class");
    if (int err = injectedFault(fd, protectionClass)) return Error::posix(err, "setclass");
    if (gLocked.load()) {
        // While locked, asking for the class the file already has succeeds without a write; any
        // other class gives EPERM.
        auto current = protectionClassOfDescriptor(fd);
        if (!current) return current.error();
        if (*current != protectionClass) return Error::posix(EPERM, "setclass: the device is locked");
        return {};
    }
    int32_t v = protectionClass;
    if (fsetxattr(fd, kProtectionClassAttribute, &v, sizeof v, 0) != 0) return Error::posix(errno, "setclass");
    return {};
}

namespace {
std::vector<std::function<void()>>& unlockWaiters() {
    static auto* w = [] {
        auto* w = new std::vector<std::function<void()>>;
        registerSingletonReset([w] {
            std::lock_guard lock(faultMutex());
            w->clear();
        });
        return w;
    }();
    return *w;
}
}  // namespace

void setDeviceLocked(bool locked) {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard lock(faultMutex());
        gLocked.store(locked);
        // Taken under the same lock as the flag change, so a block is either in this batch or sees
        // the device unlocked. The batch runs after the lock is released, which lets a block call
        // runAfterNextUnlock() itself.
        if (!locked) run.swap(unlockWaiters());
    }
    for (auto& b : run) b();
}

void runAfterNextUnlock(std::function<void()> block) {
    {
        std::lock_guard lock(faultMutex());
        if (gLocked.load()) {
            unlockWaiters().push_back(std::move(block));
            return;
        }
    }
    // When not locked, the block runs at once on the caller's thread.
    block();
}
bool deviceLocked() { return gLocked.load(); }

}  // namespace kestros::bundle
