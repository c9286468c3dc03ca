#pragma once
// Disk images "attached" the way the device shows them: a drive under the disk-image controller
// in the device registry, its media's BSD name, and a row of the mount table.
#include <string>
#include <vector>

#include "kestros/device/Mounts.h"
#include "kestros/device/Registry.h"
#include "kestros/plist/Value.h"

namespace placerdtest {

// Attaches one drive per device path (mounted there); an empty list detaches every image.
inline void attachDiskImages(const std::vector<std::string>& mountPoints) {
    namespace device = kestros::device;
    auto& registry = device::Registry::shared();
    if (auto old = registry.firstMatch("IOHDIXController")) registry.removeEntry(old);
    std::vector<device::MountEntry> table;
    if (!mountPoints.empty()) {
        auto controller = *registry.addEntry(registry.root(), "IOHDIXController", "IOHDIXController");
        int n = 4;
        for (const auto& mp : mountPoints) {
            const std::string bsd = "disk" + std::to_string(n++);
            auto drive = *registry.addEntry(controller, "IOHDIXHDDriveOutKernel", "IOHDIXHDDrive");
            auto storage = *registry.addEntry(drive, "IOBlockStorageDriver", "IOBlockStorageDriver");
            (void)registry.addEntry(storage, "Disk Image", "IOMedia",
                                    kestros::plist::Value::dictionary({{"BSD Name", kestros::plist::Value(bsd)}}));
            table.push_back({"/dev/" + bsd, mp, "hfs"});
        }
    }
    (void)device::writeMountTable(table);
}

}  // namespace placerdtest
