#pragma once

// The registry's record of a paired phone as a diagnostics session sees it: serial number,
// localized model, name, materials and product type. They are optional keys of the phone's entry in
// the paired-device registry (PairedDeviceRegistry.h):
//   {"pairingID", "name", "serialNumber", "localizedModel", "productType",
//    "materials": {"2": material code, ...}}

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestros::lks {

struct PairedDeviceRecord {
    std::string pairingID;
    std::string name;
    std::string serialNumber;
    std::string localizedModel;
    std::string productType;
    // Material codes by material kind (kind 2: the enclosure).
    std::map<int64_t, int64_t> materials;
    bool active = false;
};

// The records of the registry file, read at each call; entries without a pairing identifier are
// skipped, as are entries beyond the first 64.
std::vector<PairedDeviceRecord> pairedDeviceRecords();
std::optional<PairedDeviceRecord> activePairedDeviceRecord();

}  // namespace kestros::lks
