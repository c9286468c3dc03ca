#include "kestros/dispatch/Spin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kestros::dispatch {

namespace {

constexpr int64_t kRefreshNs = 10'000'000;

std::atomic<int64_t> gNextLook{0};
std::atomic<bool> gSpare{true};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The fourth field of /proc/loadavg is "ready/total" scheduling entities; ready counts the
// caller. Without it (no /proc) polling stays allowed, as it always was.
bool look() {
    static const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (fd < 0) return true;
    char buf[128];
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return true;
    buf[n] = '\0';
    const char* p = buf;
    for (int field = 0; field < 3 && p; ++field) {
        p = std::strchr(p, ' ');
        if (p) ++p;
    }
    if (!p) return true;
    long ready = std::strtol(p, nullptr, 10);
    return ready > 0 && static_cast<unsigned long>(ready) < cores;
}

}  // namespace

bool coresToSpare() {
    int64_t now = nowNs();
    int64_t next = gNextLook.load(std::memory_order_relaxed);
    if (now < next) return gSpare.load(std::memory_order_relaxed);
    // One caller looks; the others go on with the last answer.
    if (gNextLook.compare_exchange_strong(next, now + kRefreshNs, std::memory_order_relaxed))
        gSpare.store(look(), std::memory_order_relaxed);
    return gSpare.load(std::memory_order_relaxed);
}

}  // namespace kestros::dispatch
