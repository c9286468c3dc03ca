// The simulated power source's file (anyone who can write the device root can change it): any
// bytes give a state within the limits or an error, never a crash.

#include <span>

#include "FuzzSupport.h"
#include "kestros/device/PowerSource.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    auto state = device::parseSimulatedPowerSource(std::span(data, size));
    if (state) {
        if (state->maxCapacity < 0 || state->currentCapacity < 0) __builtin_trap();
        (void)state->properties();
    }
    return 0;
}
