#pragma once
// Events the data contexts fire on the daemon's event bus.
#include <cstdint>
#include <string>

#include "Telvane/Source/Events/EventLogger.h"

namespace event::data {
// PDP index, the interface's IPv6 address.
inline EventLogger<int32_t, std::string> IPv6ServiceUp{"IPv6ServiceUp"};
}  // namespace event::data
