#pragma once

// The whole seconds between two readings of the monotonic Mach clock (earlier first), as the
// diagnostic log counts how long ago an application came to the front or exited.

#include <cstdint>

#include "kestros/time/Clock.h"

namespace whirlex {

// The platform's time base is read once per process, on the first call.
uint64_t WLXWholeSecondsBetweenMachTimes(uint64_t earlier, uint64_t later);
// The same with a given time base.
uint64_t WLXWholeSecondsBetweenMachTimesWithTimebase(uint64_t earlier, uint64_t later, kestros::time::Timebase timebase);

}  // namespace whirlex
