#pragma once

// The shell's logging: every message carries a category bit and a level, and is written only
// while its category is on. Categories are switched by the keys of the shell's preference domain
// that end in "Logging" (a number above 0 turns one on); WLXLoggingReloadDefaults reads them again.

#include <cstdint>
#include <string_view>

#include "kestros/log/Log.h"

namespace kestros::wlx {

namespace WLXLogCategory {
inline constexpr uint64_t kSeriousError = 0x1;
inline constexpr uint64_t kBulletinBoard = 0x2;
inline constexpr uint64_t kGeneral = 0x4;
inline constexpr uint64_t kButtons = 0x8;
inline constexpr uint64_t kOnWrist = 0x10;
inline constexpr uint64_t kBattery = 0x20;
inline constexpr uint64_t kLaunch = 0x40;
inline constexpr uint64_t kHaptic = 0x80;
inline constexpr uint64_t kAlerts = 0x100;
inline constexpr uint64_t kGlance = 0x200;
inline constexpr uint64_t kEcoMode = 0x400;
inline constexpr uint64_t kIcon = 0x800;
inline constexpr uint64_t kDND = 0x1000;
inline constexpr uint64_t kPrelaunch = 0x2000;
inline constexpr uint64_t kNotificationCenter = 0x4000;
inline constexpr uint64_t kApplicationInstall = 0x8000;
inline constexpr uint64_t kConnectionStatus = 0x10000;
inline constexpr uint64_t kMachServices = 0x20000;
inline constexpr uint64_t kUITriggers = 0x40000;
// The backlight, its idle time-outs and its client services.
inline constexpr uint64_t kBacklight = 1ull << 25;
}  // namespace WLXLogCategory

// The preference key of a category bit ("WLXBBLogging" for kBulletinBoard); empty for none.
std::string_view WLXLoggingKeyForCategory(uint64_t bit);

// Reads the "...Logging" keys of the shell's domain again (synchronising it first when reason is
// not 0) and rebuilds the mask.
void WLXLoggingReloadDefaults(int reason);
uint64_t WLXLoggingMask();
// Tests: replaces the mask.
void WLXLoggingSetMaskForTests(uint64_t mask);

inline bool WLXLogEnabled(uint64_t category) { return (WLXLoggingMask() & category) != 0; }

// Shell level (0 most important .. 7 detail) to a system-log priority.
int WLXLogPriorityForLevel(int level);

}  // namespace kestros::wlx

// WLXLOG(kestros::wlx::WLXLogCategory::kGeneral, 2, "text {}", x): nothing is formatted unless the
// category is on.
#define WLXLOG(category, level, ...)                                                          \
    do {                                                                                      \
        if (::kestros::wlx::WLXLogEnabled(category))                                          \
            KESTROS_LOG(::kestros::wlx::WLXLogPriorityForLevel(level), __VA_ARGS__);          \
    } while (0)
