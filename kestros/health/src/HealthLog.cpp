/*
 * Writes formatted log lines and answers whether this is an internal install. That answer is read
 * from preferences on first use, shared by all threads and forgotten at a singleton reset.
 */
#include "kestros/health/HealthLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::health {

namespace {
// -1: not read yet; 0/1 the setting.
std::atomic<int> gInternalInstall{-1};

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { gInternalInstall.store(-1); }); });
}
}  // namespace

void healthLogf(int level, const char* format, ...) {
    if (!isHealthLogLevelEnabled(level)) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures. It consumes the copy because a va_list cannot be walked twice; the
    // extra byte below holds the terminator.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
        healthLogWrite(level, text);
    }
    va_end(args);
}

bool isQuillonInternalInstall() {
    int v = gInternalInstall.load();
    if (v < 0) {
        registerReset();
        v = prefs::getAppBooleanValue(kInternalInstallPreferenceKey, kInternalInstallPreferencesDomain) ? 1 : 0;
        int expected = -1;
        // When another thread stored a value first, the exchange fails and puts that value in
        // expected, so all callers agree.
        if (!gInternalInstall.compare_exchange_strong(expected, v)) v = expected;
    }
    return v == 1;
}

void setQuillonInternalInstallForTests(bool internal) {
    registerReset();
    gInternalInstall.store(internal ? 1 : 0);
}

}  // namespace kestros::health
