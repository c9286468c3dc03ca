#pragma once

// The power area's log calls: the daemon's logging and its time and settings accessors.

#include "meshold/Core/meshold_settings.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

inline constexpr int kNETLogError = TRELVO_LOG_ERR;
inline constexpr int kNETLogInfo = TRELVO_LOG_INFO;
inline constexpr int kNETLogDebug = TRELVO_LOG_DEBUG;

#define NET_POWER_LOG(level, ...) trelvo_log((level), __VA_ARGS__)
// Programming and system errors, with the backtrace convention.
#define NET_POWER_LOG_BT(...) trelvo_log_backtrace(TRELVO_LOG_ERR, __VA_ARGS__)
