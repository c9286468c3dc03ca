#pragma once

#include <array>
#include <cstdint>

namespace spokeltouch {

// The system-wide accessibility notifications the event factory observes, in the order it adds
// them: the element manager's kinds and the factory's own (1011 orientation, 1015 home screen,
// 1019 battery, 1028 event records, 1031 keyboard, 1045 preview, 1051 preview action, 2027
// ringer switch).
extern const std::array<int32_t, 50> kSPTObservedNotifications;

}  // namespace spokeltouch
