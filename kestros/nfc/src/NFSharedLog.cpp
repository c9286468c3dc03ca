#include "kestros/nfc/NFSharedLog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "kestros/log/Log.h"

namespace kestros::nfc {

namespace {
std::mutex& sharedLogMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void NFSharedLogLock() { sharedLogMutex().lock(); }

void NFSharedLogUnlock() { sharedLogMutex().unlock(); }

void NFSharedLogv(const struct timeval* time, int level, const char* format, va_list args) {
    // The system log stamps its own records; the caller's time only matters to a sink that keeps
    // it, and this one does not.
    (void)time;
    if (!format) return;
    const int priority = level & 7;
    if (!log::enabled(priority)) return;
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        log::write(priority, std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(n));
    log::write(priority, text);
}

}  // namespace kestros::nfc
