#pragma once

// Whether an executable file can run on this device: a thin or fat Mach-O file with a part for
// this device's processor. The processor comes from the device information ("CPUType",
// "CPUSubtype"; a watch's 32-bit ARMv7k by default) as does whether 32-bit code may run
// ("Allows32BitExecutables", default true on that processor).

#include "placerd/daemon/PLNErrors.h"

// One part of an executable as the architecture match sees it (the hasher's fat entry is another
// type: this one carries only what the choice needs).
struct PLNExecutablePart {
    int32_t cpuType;
    int32_t cpuSubtype;
};

// The best part for the processor: of the same type, the subtype that fits best among those the
// processor can run (its own first, then older ones of its line, then the type's "all" subtype);
// -1 when none fits.
int PLNBestFatArch(int32_t cpuType, int32_t cpuSubtype, const std::vector<PLNExecutablePart>& parts);

Status PLNMachOFileMatchesMyArchitecture(const char* path);
