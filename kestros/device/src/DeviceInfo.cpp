#include "kestros/device/DeviceInfo.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "Hash.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DiagnosticProbes.h"
#include "kestros/device/Registry.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::device {

namespace {

constexpr const char* kDeviceInfoPath = "/System/Library/Kestros/DeviceInfo.plist";
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

struct State {
    std::mutex mutex;
    bool loaded = false;
    std::filesystem::path loadedRoot;
    Value answers;  // defaults with the file on top
    std::vector<std::string> fileKeys;  // the keys the file answers
    std::map<std::string, std::optional<Value>, std::less<>> overrides;
};

State& state() {
    static State* s = [] {
        auto* created = new State;
        registerSingletonReset([created] {
            std::lock_guard lock(created->mutex);
            created->loaded = false;
            created->overrides.clear();
        });
        return created;
    }();
    return *s;
}

// Stable per device root: hashes of the root's id with a counter, as many as the text needs.
std::string derived(const std::string& rootId, std::string_view purpose, size_t length, std::string_view alphabet) {
    std::string seed = rootId + "/" + std::string(purpose);
    std::string out;
    for (uint64_t round = 0; out.size() < length; ++round) {
        uint64_t h = detail::fnv1a(seed + "/" + std::to_string(round));
        for (int i = 0; i < 8 && out.size() < length; ++i, h >>= 8) out += alphabet[(h & 0xff) % alphabet.size()];
    }
    return out;
}

Value builtInAnswersFor(const std::string& rootId);

// A locally administered hardware address, stable per root.
std::string macAddress(const std::string& rootId, std::string_view purpose) {
    std::string hex = derived(rootId, purpose, 10, "0123456789abcdef");
    std::string out = "02";
    for (size_t i = 0; i < hex.size(); i += 2) out += ":" + hex.substr(i, 2);
    return out;
}

// The root is read once, so that the answers, the file and loadedRoot all belong to one root even
// when another thread moves the process to another root meanwhile.
void loadLocked(State& s) {
    const std::filesystem::path top = root::deviceRoot();
    s.fileKeys.clear();
    plist::Dictionary merged(builtInAnswersFor(root::rootId(top)));
    const std::filesystem::path p = top / std::filesystem::path(kDeviceInfoPath).relative_path();
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) {
        auto bytes = root::readFile(p, kMaxFileBytes);
        Result<Value> v = bytes ? plist::decode(*bytes) : Result<Value>(bytes.error());
        if (!v) {
            log::message(log::kErr, "device: cannot read {}: {}; using built-in answers", p.string(),
                         v.error().localizedDescription());
        } else if (!v->isDictionary()) {
            log::message(log::kErr, "device: {} is not a dictionary; using built-in answers", p.string());
        } else {
            for (const auto& [k, val] : v->entries()) {
                merged.set(k, val);
                s.fileKeys.push_back(k);
            }
        }
    }
    s.answers = std::move(merged).freeze();
    s.loadedRoot = top;
    s.loaded = true;
}

// The charger answers follow the registry's power source (which the simulated charger drives),
// unless the file gives them.
std::optional<Value> powerSourceAnswer(std::string_view key) {
    const char* property = key == "ExternalPowerSourceConnected" ? "ExternalConnected"
                           : key == "BatteryIsCharging"          ? "IsCharging"
                                                                 : nullptr;
    if (!property) return std::nullopt;
    auto& registry = Registry::shared();
    auto entry = registry.firstMatch(kPowerSourceClass);
    if (!entry) return std::nullopt;
    auto value = registry.copyProperties(entry).getBool(property);
    if (!value) return std::nullopt;
    return Value(*value);
}

// Whether the key is a charger answer that the power source gives (no override, not in the file).
bool followsPowerSourceLocked(State& s, std::string_view key) {
    if (key != "ExternalPowerSourceConnected" && key != "BatteryIsCharging") return false;
    if (s.overrides.find(key) != s.overrides.end()) return false;
    if (!s.loaded || s.loadedRoot != root::deviceRoot()) loadLocked(s);
    return std::find(s.fileKeys.begin(), s.fileKeys.end(), key) == s.fileKeys.end();
}

std::optional<Value> answerLocked(State& s, std::string_view key) {
    if (auto it = s.overrides.find(key); it != s.overrides.end()) return it->second;
    if (!s.loaded || s.loadedRoot != root::deviceRoot()) loadLocked(s);
    if (const Value* v = s.answers.get(key)) return *v;
    return std::nullopt;
}

constexpr int64_t kMemoryBytes = 768ll << 20;
// The code of "Watch2,4", the product this device is.
constexpr uint64_t kThisProductTypeCode = 0x5C1E7A0932D4B606ull;

Value builtInAnswersFor(const std::string& rootId) {
    return Value::dictionary({
        {"ProductType", "Watch2,4"},
        {"ProductTypeCode", int64_t(kThisProductTypeCode)},
        {"ProductVersion", "3.2"},
        {"BuildVersion", "14V753"},
        {"HWModelStr", "N28aAP"},
        {"ModelNumber", "MP0A2"},
        {"SerialNumber", derived(rootId, "serial", 12, "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ")},
        {"UniqueDeviceID", derived(rootId, "udid", 40, "0123456789abcdef")},
        {"InternalBuild", false},
        {"quillon-internal-install", false},
        {"ReleaseType", ""},
        {"CarrierInstallCapability", false},
        {"RegionInfo", "LL/A"},
        {"DeviceClass", "Watch"},
        {"DeviceClassNumber", 6},
        {"HasBaseband", false},
        {"main-screen-scale", 2.0},
        {"UserAssignedDeviceName", "Wrist"},
        {"SupportedDeviceFamilies", Value::array({Value(4)})},
        {"ExternalPowerSourceConnected", false},
        {"BatteryIsCharging", false},
        {"PasswordProtected", false},
        {"boot-args", ""},
        {"hw.memsize", kMemoryBytes},
        {kHasNFCAntennaKey, true},
        // What the diagnostics probes ask of the device.
        {"MLBSerialNumber", derived(rootId, "mlb-serial", 17, "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ")},
        {"UniqueChipID", int64_t(detail::fnv1a(rootId + "/ecid") & 0x000FFFFFFFFFFFFFull)},
        {"WirelessBoardSnum", derived(rootId, "wireless-board", 12, "0123456789ABCDEF")},
        {"WiFiAddress", macAddress(rootId, "wifi")},
        {"BluetoothAddress", macAddress(rootId, "bluetooth")},
        {"DeviceColor", "black"},
        // The enclosure material under the number 2 (4: grey aluminium).
        {"DMin", Value::dictionary({{"2", 4}})},
        {"CPUArchitecture", "armv7k"},
        {"DeviceName", "Quillon Vantle"},
        {"BatteryCurrentCapacity", 82},
        {"DiskUsage", Value::dictionary({{"TotalDataCapacity", int64_t(7516192768)},
                                         {"TotalDataAvailable", int64_t(5368709120)},
                                         {"TotalSystemAvailable", int64_t(2147483648)}})},
        {kDisplayZoomKey, Value::dictionary({
                              {"default", Value::array({Value(156.0), Value(2.0), Value(195.0), Value(2.0)})},
                              {"zoomed", Value::array({Value(136.0), Value(2.0), Value(170.0), Value(2.0)})},
                          })},
    });
}

}  // namespace

Value builtInAnswers() { return builtInAnswersFor(root::rootId()); }

Result<DefaultsWritten> writeMissingDefaults() {
    const std::filesystem::path top = root::deviceRoot();
    const std::filesystem::path p = top / std::filesystem::path(kDeviceInfoPath).relative_path();
    DefaultsWritten written;
    std::error_code ec;
    plist::Dictionary file;
    if (std::filesystem::exists(p, ec)) {
        auto bytes = root::readFile(p, kMaxFileBytes);
        if (!bytes) return bytes.error();
        auto v = plist::decode(*bytes);
        if (!v) return Error::posix(EINVAL, "cannot read " + p.string() + ": " + v.error().localizedDescription());
        if (!v->isDictionary()) return Error::posix(EINVAL, p.string() + " is not a dictionary");
        file = plist::Dictionary(*v);
    } else {
        written.created = true;
    }
    const Value defaults = builtInAnswersFor(root::rootId(top));
    for (const auto& [k, val] : defaults.entries()) {
        if (file.get(k)) continue;
        file.set(k, val);
        written.keys.push_back(k);
    }
    if (!written.created && written.keys.empty()) return written;
    KESTROS_RETURN_IF_ERROR(root::createDirectories(p.parent_path()));
    KESTROS_RETURN_IF_ERROR(plist::writeFile(p, std::move(file).freeze(), plist::Format::Xml));
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.loaded = false;
    return written;
}

std::optional<Value> copyAnswer(std::string_view key) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!followsPowerSourceLocked(s, key)) return answerLocked(s, key);
    }
    // The registry is asked without the lock: building its tree asks for answers itself.
    if (auto fromPowerSource = powerSourceAnswer(key)) return fromPowerSource;
    std::lock_guard lock(s.mutex);
    return answerLocked(s, key);
}

Value copyMultipleAnswers(const std::vector<std::string>& keys) {
    plist::Dictionary out;
    for (const auto& k : keys)
        if (auto v = copyAnswer(k)) out.set(k, *v);
    return std::move(out).freeze();
}

void reload() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.loaded = false;
}

bool getBoolAnswer(std::string_view key) {
    auto v = copyAnswer(key);
    if (!v) return false;
    if (v->isBool()) return v->boolValue();
    if (v->isNumber()) return plist::isFloatKind(v->numberKind()) ? v->asDouble() != 0 : v->asInt64() != 0;
    return false;
}

int64_t getIntAnswer(std::string_view key, int64_t fallback) {
    auto v = copyAnswer(key);
    if (!v || !v->isNumber() || plist::isFloatKind(v->numberKind())) return fallback;
    return v->asInt64();
}

bool isInternalBuild() {
    auto truth = [](std::string_view key) {
        auto v = copyAnswer(key);
        return v && v->truthValue();
    };
    return truth("InternalBuild") || truth("quillon-internal-install");
}

namespace {
std::string stringAnswer(std::string_view key) {
    auto v = copyAnswer(key);
    return v && v->isString() ? v->stringValue() : std::string();
}
}  // namespace

std::string productType() { return stringAnswer("ProductType"); }
std::string productVersion() { return stringAnswer("ProductVersion"); }
std::string buildVersion() { return stringAnswer("BuildVersion"); }
std::string uniqueDeviceId() { return stringAnswer("UniqueDeviceID"); }

uint64_t productTypeCode() {
    auto v = copyAnswer("ProductTypeCode");
    // Only a whole number is a code; a real or a text is no answer.
    if (!v || !v->isNumber() || plist::isFloatKind(v->numberKind()))
        return kNoProductTypeCode;
    return v->asUInt64();
}

std::string bootArgs() {
    auto v = copyAnswer("boot-args");
    if (!v) return {};
    if (v->isString()) return v->stringValue();
    if (v->isData()) {
        const auto& bytes = v->dataValue();
        return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\0'));
    }
    return {};
}

void setAnswerForTests(std::string_view key, std::optional<Value> value) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.overrides[std::string(key)] = std::move(value);
}

void clearAnswersForTests() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.overrides.clear();
}

}  // namespace kestros::device
