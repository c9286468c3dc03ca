/*
 * Turns the distance between two Mach clock readings into whole seconds by way of nanoseconds,
 * with the time base either given or read once and kept.
 */
#include "Whirlex/Backlight/WLXWholeSecondsBetweenMachTimes.h"

#include <mutex>

namespace whirlex {

uint64_t WLXWholeSecondsBetweenMachTimesWithTimebase(uint64_t earlier, uint64_t later, kestros::time::Timebase timebase) {
    const uint64_t d = later - earlier;
    // Kept to 64 bits, as the platform's own conversion does.
    const uint64_t nanoseconds = timebase.denom ? d * timebase.numer / timebase.denom : 0;
    // The cast drops the fraction: 1,999,999,999 ns gives 1.
    return uint64_t(double(nanoseconds) * 1e-9);
}

uint64_t WLXWholeSecondsBetweenMachTimes(uint64_t earlier, uint64_t later) {
    static kestros::time::Timebase timebase;
    static std::once_flag once;
    std::call_once(once, [] { timebase = kestros::time::timebase(); });
    return WLXWholeSecondsBetweenMachTimesWithTimebase(earlier, later, timebase);
}

}  // namespace whirlex
