#pragma once

// The health framework's levelled log, which the workout app writes through: levels 3 (error),
// 6 (info) and 7 (debug) of the system log (kestros/log). A message is formatted only after its
// level passed the test, so a line at a level that is off costs one atomic read and evaluates
// none of its arguments (use the macro for that).
//
// isQuillonInternalInstall() says whether this is an internal build of the platform, on which
// apps may log values they keep out of customer logs (metric values, for one). Off by default.
// The setting: the boolean "QuillonInternalInstall" in the preferences domain "com.quillon.health"
// (kestrosctl defaults write com.quillon.health QuillonInternalInstall -bool YES), read once per
// process; tests switch it with setQuillonInternalInstallForTests().

#include <fmt/format.h>

#include <cstdarg>
#include <string_view>
#include <utility>

#include "kestros/log/Log.h"

namespace kestros::health {

inline constexpr int kHealthLogLevelError = 3;
inline constexpr int kHealthLogLevelInfo = 6;
inline constexpr int kHealthLogLevelDebug = 7;

inline constexpr char kInternalInstallPreferencesDomain[] = "com.quillon.health";
inline constexpr char kInternalInstallPreferenceKey[] = "QuillonInternalInstall";

inline bool isHealthLogLevelEnabled(int level) { return kestros::log::enabled(level); }

// An already formatted line.
inline void healthLogWrite(int level, std::string_view message) { kestros::log::write(level, message); }

// fmt-style: healthLog(6, "[WRKT] Changing activity state to {}", state).
template <class... Args>
void healthLog(int level, fmt::format_string<Args...> format, Args&&... args) {
    if (isHealthLogLevelEnabled(level)) healthLogWrite(level, fmt::format(format, std::forward<Args>(args)...));
}

// printf-style ("%s", "%lu", "%f"; no "%@": pass the object's text as "%s").
void healthLogf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool isQuillonInternalInstall();
// Reset with the singletons.
void setQuillonInternalInstallForTests(bool internal);

}  // namespace kestros::health

// KESTROS_HEALTH_LOG(6, "[WRKT] Active workout updated distance to {:f}", meters): neither the
// format nor the arguments are evaluated unless the level is on.
#define KESTROS_HEALTH_LOG(level, ...)                                              \
    do {                                                                            \
        const int kestros_health_level_ = (level);                                  \
        if (::kestros::health::isHealthLogLevelEnabled(kestros_health_level_))      \
            ::kestros::health::healthLogWrite(kestros_health_level_, ::fmt::format(__VA_ARGS__)); \
    } while (0)
