#pragma once

// Lays out a device root: the users' folders, the system folders, a job description for every
// built program, the entitlement table and the device-information defaults. Running it again
// changes nothing that is already right: job descriptions and entitlements are rewritten from
// their templates, DeviceInfo.plist is written only when absent.
//
// Templates: <source>/<deliverable>/jobs/*.plist, with "@BIN@" in Program and ProgramArguments
// replaced by the build's bin folder. Entitlements: <source>/<deliverable>/**/<Program>.entitlements.plist
// copied to <root>/System/Library/Kestros/Entitlements/<Program>.plist.

#include <filesystem>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::launch {

struct InstallOptions {
    std::filesystem::path sourceDir;  // the source tree
    std::filesystem::path binDir;     // the build's bin folder
};

struct InstallReport {
    std::vector<std::string> jobs;          // labels written
    std::vector<std::string> entitlements;  // program names written
    bool wroteDeviceInfo = false;
};

Result<InstallReport> installRoot(const InstallOptions& options);

}  // namespace kestros::launch
