#pragma once

// Whether an executable file can run on this device: a thin or fat Mach-O file with a part for
// this device's processor. The processor comes from the device information ("CPUType",
// "CPUSubtype"; a watch's 32-bit ARMv7k by default) as does whether 32-bit code may run
// ("Allows32BitExecutables", default true on that processor).

#include "placerd/daemon/PLNErrors.h"

struct PLNFatArch {
    int32_t cpuType;
    int32_t cpuSubtype;
};

// The best part for the processor: the same type and subtype, else the same type's "all"
// subtype (0); -1 when none fits.
int PLNBestFatArch(int32_t cpuType, int32_t cpuSubtype, const std::vector<PLNFatArch>& parts);

Status PLNMachOFileMatchesMyArchitecture(const char* path);
