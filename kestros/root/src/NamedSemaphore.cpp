/*
 * Wraps POSIX named semaphores, putting the id of the current device root into each system name so
 * that two roots do not meet under the same plain name. open and unlink both go through
 * systemName, so they agree only while the root stays the same. A moved-from object holds
 * SEM_FAILED, which the other methods check before touching the handle.
 */
#include "kestros/root/NamedSemaphore.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "kestros/root/Root.h"

namespace kestros::root {

namespace {
// Has to give the same result in every process, because separate programs find each other's
// semaphore by the name built from it.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Sixteen digits and the closing zero fill the buffer exactly.
std::string hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// The limit of 100 keeps the full name at 126 characters: 26 for the prefix with the root's id,
// then the name.
bool plainName(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}
}  // namespace

std::string NamedSemaphore::systemName(std::string_view name) {
    std::string s = "/kestros." + rootId() + ".";
    // Names with "/" or odd characters are not valid semaphore names: use their hash instead.
    s += plainName(name) ? std::string(name) : "h" + hex(fnv1a(name));
    return s;
}

// `initialValue` and `mode` count only when this call makes the semaphore; an existing one keeps
// its own.
Result<NamedSemaphore> NamedSemaphore::open(std::string_view name, bool create, unsigned initialValue, mode_t mode) {
    std::string sys = systemName(name);
    auto failure = [&] { return Error::fromErrno("Cannot open semaphore " + std::string(name)); };
    if (!create) {
        sem_t* s = ::sem_open(sys.c_str(), 0);
        if (s == SEM_FAILED) return failure();
        return NamedSemaphore(s, false, std::string(name));
    }
    // Exclusive first, to tell whether this call made it; another process may race us, both ways.
    for (int attempt = 0; attempt < 8; ++attempt) {
        sem_t* s = ::sem_open(sys.c_str(), O_CREAT | O_EXCL, mode, initialValue);
        if (s != SEM_FAILED) return NamedSemaphore(s, true, std::string(name));
        if (errno != EEXIST) return failure();
        // The name was taken a moment ago, so open what is there. If it has been unlinked in
        // between, this gives ENOENT and the next round tries to create it again.
        s = ::sem_open(sys.c_str(), 0);
        if (s != SEM_FAILED) return NamedSemaphore(s, false, std::string(name));
        if (errno != ENOENT) return failure();
    }
    return failure();
}

// Only the name goes: handles already open keep working until they are closed.
Status NamedSemaphore::unlink(std::string_view name) {
    if (::sem_unlink(systemName(name).c_str()) != 0)
        return Error::fromErrno("Cannot remove semaphore " + std::string(name));
    return {};
}

NamedSemaphore& NamedSemaphore::operator=(NamedSemaphore&& o) noexcept {
    if (this != &o) {
        if (sem_ != SEM_FAILED) ::sem_close(sem_);
        // Leaves the source without a handle, so its destructor does not close the one taken over.
        sem_ = std::exchange(o.sem_, SEM_FAILED);
        created_ = o.created_;
        name_ = std::move(o.name_);
    }
    return *this;
}

NamedSemaphore::~NamedSemaphore() {
    if (sem_ != SEM_FAILED) ::sem_close(sem_);
}

void NamedSemaphore::post() {
    if (sem_ != SEM_FAILED) ::sem_post(sem_);
}

// Never blocks. A signal only causes another try; a count of zero gives false.
bool NamedSemaphore::tryWait() {
    if (sem_ == SEM_FAILED) return false;
    while (::sem_trywait(sem_) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Returns -1 when there is no open handle or the count cannot be read.
int NamedSemaphore::value() const {
    int v = 0;
    if (sem_ == SEM_FAILED || ::sem_getvalue(sem_, &v) != 0) return -1;
    return v;
}

}  // namespace kestros::root
