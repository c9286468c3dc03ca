#include "kestros/lks/PairedDeviceRegistry.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"

namespace kestros::lks {

namespace fs = std::filesystem;
using plist::Value;

namespace {
constexpr uintmax_t kMaxRegistryBytes = 1u << 20;

std::optional<Value> readRegistry() {
    const fs::path p = root::path(kPairedDeviceRegistryPath);
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec || size > kMaxRegistryBytes) return std::nullopt;
    auto v = plist::readFile(p);
    if (!v || !v->isDictionary()) return std::nullopt;
    return *v;
}
}  // namespace

uint32_t encodeSystemVersion(std::string_view version) {
    uint32_t parts[3] = {0, 0, 0};
    size_t i = 0;
    const char* p = version.data();
    const char* end = p + version.size();
    while (i < 3 && p < end) {
        unsigned n = 0;
        auto [next, ec] = std::from_chars(p, end, n);
        if (ec != std::errc()) break;
        parts[i++] = n > 255 ? 255 : n;
        p = next;
        if (p < end && *p == '.') ++p;
        else break;
    }
    if (i == 0) return 0;
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

std::vector<PairedDevice> PairedDeviceRegistry::devices() {
    std::vector<PairedDevice> out;
    auto reg = readRegistry();
    if (!reg) return out;
    auto list = reg->getArray("devices");
    if (!list) return out;
    for (const auto& e : list->elements()) {
        if (!e.isDictionary()) continue;
        auto id = e.getString("pairingID");
        if (!id || id->empty()) continue;
        PairedDevice d;
        d.pairingID = *id;
        d.name = e.getString("name").value_or("");
        d.systemVersion = encodeSystemVersion(e.getString("systemVersion").value_or(""));
        d.active = e.getBool("active").value_or(false);
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<PairedDevice> PairedDeviceRegistry::activePairedDevice() {
    for (auto& d : devices())
        if (d.active) return d;
    return std::nullopt;
}

uint32_t PairedDeviceRegistry::localSystemVersion() {
    if (auto reg = readRegistry())
        if (auto v = reg->getString("localSystemVersion"); v && !v->empty()) return encodeSystemVersion(*v);
    return encodeSystemVersion(device::productVersion());
}

Status PairedDeviceRegistry::write(const std::vector<PairedDevice>& devices, std::optional<std::string> local) {
    std::vector<Value> rows;
    for (const auto& d : devices) {
        char version[32];
        std::snprintf(version, sizeof version, "%u.%u.%u", d.systemVersion >> 16 & 0xff, d.systemVersion >> 8 & 0xff,
                      d.systemVersion & 0xff);
        rows.push_back(Value::dictionary({{"pairingID", Value(d.pairingID)},
                                          {"name", Value(d.name)},
                                          {"systemVersion", Value(std::string(version))},
                                          {"active", Value(d.active)}}));
    }
    std::vector<plist::Entry> top{{"devices", Value::array(std::move(rows))}};
    if (local) top.push_back({"localSystemVersion", Value(*local)});
    const fs::path p = root::path(kPairedDeviceRegistryPath);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    return plist::writeFile(p, Value::dictionary(std::move(top)), plist::Format::Xml);
}

}  // namespace kestros::lks
