#pragma once

// The daemon's log levels: 3 failures and one-line summaries, 4 warnings, 5 detail. A line is
// formatted only when its level is on. Lines "also for the common log" are the ones an
// administrator reads first; they go to the same system log here.

#include <fmt/format.h>

#include <utility>

#include "kestros/log/Log.h"

namespace trailmand {

inline constexpr int kTRKLogFailure = 3;
inline constexpr int kTRKLogWarning = 4;
inline constexpr int kTRKLogDetail = 5;

constexpr int TRKLogPriority(int level) {
    return level <= 3 ? kestros::log::kErr : level == 4 ? kestros::log::kWarning : kestros::log::kInfo;
}

template <class... Args>
void TRKLog(int level, fmt::format_string<Args...> format, Args&&... args) {
    kestros::log::message(TRKLogPriority(level), format, std::forward<Args>(args)...);
}

template <class... Args>
void TRKLogAlsoCommon(int level, fmt::format_string<Args...> format, Args&&... args) {
    kestros::log::message(TRKLogPriority(level), format, std::forward<Args>(args)...);
}

}  // namespace trailmand
