#pragma once

// The navigation's names for the clock manager's assertion types and the manager itself.

#include "Whirlex/Glances/WLXClockManager.h"

namespace whirlex {

inline constexpr uint32_t kWLXClockAssertionRun = kWLXClockAssertionResume;
inline constexpr uint32_t kWLXClockAssertionHold = kWLXClockAssertionPreventResume;
inline constexpr uint32_t kWLXClockAssertionPause = kWLXClockAssertionPaused;

using WLXClockManagerState = WLXClockManager;

}  // namespace whirlex
