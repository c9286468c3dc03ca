#pragma once

// The device's table of mounted file systems. Images and volumes mounted on the device are listed
// in <root>/var/run/kestros/mounts.plist: an array of {"from": "/dev/<name>", "on": device path,
// "type": file-system name, "blockSize": bytes, optional}. Whoever mounts writes the table; an
// absent file is an empty table.

#include <filesystem>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::device {

inline constexpr char kMountTableDevicePath[] = "/var/run/kestros/mounts.plist";
// Limits on the table, so that a broken one cannot exhaust memory.
inline constexpr size_t kMountTableMaxEntries = 1024;
inline constexpr uintmax_t kMountTableMaxFileSize = 1u << 20;

struct MountEntry {
    std::string from;  // the source device, "/dev/<name>"
    std::string on;    // the device path it is mounted on
    std::string type;
    uint32_t blockSize = 4096;  // the file system's block size; 4096 when the table names none
};

// Entries in table order. A malformed entry is skipped; a table that is not an array, or too
// large, is an error (kestros.device domain).
Result<std::vector<MountEntry>> mountedFileSystems();
// Replaces the table (for the tools that mount and for tests).
Status writeMountTable(const std::vector<MountEntry>& entries);

}  // namespace kestros::device
