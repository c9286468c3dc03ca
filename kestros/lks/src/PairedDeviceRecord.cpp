#include "kestros/lks/PairedDeviceRecord.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"

namespace kestros::lks {

namespace fs = std::filesystem;
using plist::Value;

namespace {

constexpr uintmax_t kMaxRegistryBytes = 1u << 20;
constexpr size_t kMaxRecords = 64;
constexpr size_t kMaxMaterials = 16;

std::string text(const Value& entry, const char* key) {
    auto s = entry.getString(key);
    return s ? *s : std::string();
}

}  // namespace

std::vector<PairedDeviceRecord> pairedDeviceRecords() {
    std::vector<PairedDeviceRecord> out;
    const fs::path p = root::path(kPairedDeviceRegistryPath);
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec || size > kMaxRegistryBytes) return out;
    auto registry = plist::readFile(p);
    if (!registry || !registry->isDictionary()) return out;
    auto list = registry->getArray("devices");
    if (!list) return out;
    for (const auto& e : list->elements()) {
        if (out.size() >= kMaxRecords) break;
        if (!e.isDictionary()) continue;
        PairedDeviceRecord r;
        r.pairingID = text(e, "pairingID");
        if (r.pairingID.empty()) continue;
        r.name = text(e, "name");
        r.serialNumber = text(e, "serialNumber");
        r.localizedModel = text(e, "localizedModel");
        r.productType = text(e, "productType");
        r.active = e.getBool("active").value_or(false);
        if (auto materials = e.getDictionary("materials")) {
            for (const auto& [key, value] : materials->entries()) {
                if (r.materials.size() >= kMaxMaterials) break;
                int64_t kind = 0;
                auto [end, err] = std::from_chars(key.data(), key.data() + key.size(), kind);
                if (err != std::errc() || end != key.data() + key.size() || !value.isNumber()) continue;
                r.materials[kind] = value.asInt64();
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<PairedDeviceRecord> activePairedDeviceRecord() {
    for (auto& r : pairedDeviceRecords())
        if (r.active) return r;
    return std::nullopt;
}

}  // namespace kestros::lks
