#pragma once

// The shell log categories of the icon field (bits of the shell's category mask).

#include <cstdint>

#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

inline constexpr uint64_t kWLXLauncherCrownLogCategory = uint64_t(1) << 1;
inline constexpr uint64_t kWLXLauncherArrangementLogCategory = uint64_t(1) << 2;
inline constexpr uint64_t kWLXLauncherFrozenLayersLogCategory = uint64_t(1) << 4;
inline constexpr uint64_t kWLXApplicationStoreLogCategory = uint64_t(1) << 24;
inline constexpr uint64_t kWLXLauncherErrorLogCategory = uint64_t(1) << 25;

}  // namespace whirlex
