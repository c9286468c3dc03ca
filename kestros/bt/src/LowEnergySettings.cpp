#include "kestros/bt/LowEnergySettings.h"

#include <cerrno>
#include <charconv>
#include <sstream>

#include "kestros/log/Log.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::bt::le_settings {

namespace {

constexpr size_t kMaxFileBytes = 256 * 1024;

std::optional<long> number(std::string_view s) {
    long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

Error bad(size_t line, std::string what) {
    return Error(kBluetoothLEErrorDomain, static_cast<int64_t>(LEError::InvalidParameters),
                 "Bluetooth LE settings, line " + std::to_string(line) + ": " + what);
}

}  // namespace

bool validRSSI(long value) { return (value >= -127 && value <= 20) || value == kRSSIUnavailable; }
bool validMTU(long value) { return value >= kMinimumATTMTU && value <= kMaximumATTMTU; }

Result<Settings> parse(std::string_view text) {
    Settings s;
    size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto w = words(line);
        if (w.empty() || w[0].front() == '#') continue;
        if (w[0] == "mtu" && w.size() == 2) {
            auto v = number(w[1]);
            if (!v || !validMTU(*v)) return bad(lineNo, "MTU must be 23-517");
            s.mtu = static_cast<uint16_t>(*v);
        } else if (w[0] == "rssi" && w.size() == 3) {
            auto v = number(w[2]);
            if (!v || !validRSSI(*v)) return bad(lineNo, "RSSI must be -127..20 or 127");
            s.rssi[std::string(w[1])] = static_cast<int>(*v);
        } else if (w[0] == "bond" && w.size() == 2) {
            s.bonded.insert(std::string(w[1]));
        } else {
            return bad(lineNo, "not a setting");
        }
    }
    return s;
}

std::string format(const Settings& s) {
    std::ostringstream out;
    out << "mtu " << s.mtu << "\n";
    for (auto& [peer, value] : s.rssi) out << "rssi " << peer << " " << value << "\n";
    for (auto& peer : s.bonded) out << "bond " << peer << "\n";
    return out.str();
}

Settings load() {
    auto text = root::readFile(root::path(kSettingsPath), kMaxFileBytes);
    if (!text.ok()) {
        if (text.error().code() != ENOENT)
            KESTROS_LOG(log::kErr, "Bluetooth LE settings unreadable, using defaults: {}", text.error().description());
        return {};
    }
    auto parsed = parse(*text);
    if (!parsed.ok()) {
        KESTROS_LOG(log::kErr, "{}; using defaults", parsed.error().description());
        return {};
    }
    return *parsed;
}

Status save(const Settings& settings) {
    auto file = root::path(kSettingsPath);
    if (auto s = root::createDirectories(file.parent_path()); !s.ok()) return s;
    return root::writeFileAtomically(file, format(settings));
}

int rssiFor(const std::string& peerUniqueID) {
    auto s = load();
    auto it = s.rssi.find(peerUniqueID);
    return it == s.rssi.end() ? kDefaultRSSI : it->second;
}

uint16_t localMTU() { return load().mtu; }

bool bondedWith(const std::string& peerUniqueID) {
    const auto peer = UUID::parse(peerUniqueID);
    for (const auto& b : load().bonded) {
        if (b == peerUniqueID) return true;
        auto bonded = UUID::parse(b);
        if (peer && bonded && *peer == *bonded) return true;
    }
    return false;
}

DeviceRecord localLowEnergyDevice() {
    DeviceRecord r = Station::localDeviceRecord();
    // Two 64-bit FNV-1a hashes of the device's id make the 16 bytes; version 4 bits keep it a
    // well-formed UUID.
    auto fnv = [&](uint64_t h) {
        for (char c : r.uniqueID + "/bluetooth-le") {
            h ^= static_cast<uint8_t>(c);
            h *= 0x100000001b3ULL;
        }
        return h;
    };
    uint64_t a = fnv(0xcbf29ce484222325ULL), b = fnv(0x84222325cbf29ce4ULL);
    UUID::Bytes bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(a >> (56 - 8 * i));
        bytes[8 + i] = static_cast<uint8_t>(b >> (56 - 8 * i));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    r.uniqueID = UUID(bytes).string();
    return r;
}

}  // namespace kestros::bt::le_settings
