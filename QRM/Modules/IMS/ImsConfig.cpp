/*
 * Reads IMS configuration from one of two places: the carrier settings on a primary device, or an
 * installed relay source on a secondary one. The typed readers go through copyCarrierBundleValue
 * to CopyIMSConfigValue, which builds the path, picks the source and applies the default. The
 * relay source is process-wide state behind a mutex, and until one is set a secondary device gets
 * defaults.
 */
#include "QRM/Modules/IMS/ImsConfig.h"

#include <cctype>
#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

namespace ims::config {

namespace {

using kestros::plist::Value;

// Guards relaySlot; take it for each access to the slot.
std::mutex& relayMutex() {
    static std::mutex m;
    return m;
}
RelayedValueSource& relaySlot() {
    // Leaked: queue threads may read configuration while the process exits.
    static auto* source = new RelayedValueSource;
    return *source;
}

// Made per use: the daemon's log server may be replaced (tests do), and a kept logger would
// write to the old one.
fku::StaticLogger configLog() { return makeStaticLogger(kQRMLogModule5wi); }

bool isSecondaryDevice() { return getProductCapabilities().fPhoneServicesSecondary; }

std::string printable(const std::optional<Value>& v) { return v ? v->description() : std::string("(null)"); }

// The default is applied here as well as passed down, so an empty result from the lookup still
// ends in the caller's default.
std::optional<Value> readPath(const std::string& domain, const std::vector<std::string>& path,
                              const std::optional<Value>& defaultValue) {
    auto settings = getCarrierSettings();
    if (!settings) return defaultValue;
    auto value = settings->CopyValueFromBundleForKeyHierarchyWithDefault(domain, path, defaultValue, false);
    return value ? value : defaultValue;
}

}  // namespace

void setRelayedValueSource(RelayedValueSource source) {
    std::lock_guard lock(relayMutex());
    relaySlot() = std::move(source);
}

// Each part is followed by a dot, including the last: {"IMSConfig", "A"} gives "IMSConfig.A.".
// Used here for log text.
std::string formatPath(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& p : path) out += p + ".";
    return out;
}

// The length test keeps the index within kWifi and rejects longer words: "WiFi" matches, "wifi6"
// does not.
bool isWifiConnectivityType(const std::string& value) {
    static constexpr char kWifi[] = "wifi";
    if (value.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != kWifi[i]) return false;
    return true;
}

// With keyPath {"A"} and key "B", a primary device looks up IMSConfig, A, B, while the relay
// source is asked for A, B, its root being the section itself. useOperatorBundle has no effect on
// a secondary device.
std::optional<Value> CopyIMSConfigValue(const std::vector<std::string>& keyPath, const std::string& key,
                                        const std::optional<Value>& defaultValue, bool useOperatorBundle) {
    std::vector<std::string> path;
    std::optional<Value> value;
    if (isSecondaryDevice()) {
        path = keyPath;
        path.push_back(key);
        RelayedValueSource source;
        {
            // The source is copied under the lock and called after its release, so a slow source
            // does not block others, and one that calls setRelayedValueSource does not deadlock.
            std::lock_guard lock(relayMutex());
            source = relaySlot();
        }
        if (source) value = source(path);
        if (!value) value = defaultValue;
    } else {
        path.push_back("IMSConfig");
        path.insert(path.end(), keyPath.begin(), keyPath.end());
        path.push_back(key);
        // The operator bundle wins over the special case: "BlockCallsOverCS" comes from the data
        // bundle only when useOperatorBundle is false.
        const char* domain = useOperatorBundle         ? kOperatorBundleDomain
                             : key == "BlockCallsOverCS" ? kDataBundleDomain
                                                         : kCarrierBundleDomain;
        value = readPath(domain, path, defaultValue);
    }
    configLog().log(fku::level::kInfo, "CopyIMSConfigValue: {} = {}", formatPath(path), printable(value));
    return value;
}

std::optional<Value> copyCarrierBundleValue(const std::string& section, const std::string& key,
                                            const std::optional<Value>& defaultValue, bool useOperatorBundle) {
    return CopyIMSConfigValue({section}, key, defaultValue, useOperatorBundle);
}

// Fetches the top-level dictionary and walks down the remaining keys itself. A secondary device
// gets the default straight away, without asking the relay source.
std::optional<Value> CopyIMSConfigInitialValue(const std::vector<std::string>& keys,
                                               const std::optional<Value>& defaultValue, bool useOperatorBundle) {
    if (isSecondaryDevice()) return defaultValue;
    std::vector<std::string> path{"InitialSetupOverrides", "IMSConfig"};
    path.insert(path.end(), keys.begin(), keys.end());
    auto settings = getCarrierSettings();
    std::optional<Value> value;
    // Only the bundle itself: the default bundle has no initial set-up overrides to offer.
    if (settings) {
        auto top = settings->CopyValueFromBundle(useOperatorBundle ? kOperatorBundleDomain : kCarrierBundleDomain,
                                                 path.front(), std::nullopt, false);
        const Value* node = top ? &*top : nullptr;
        // Starts at 1 because path.front() was already used for the fetch. A missing key or a node
        // that is no dictionary makes node null, which ends the walk and leads to the default.
        for (size_t i = 1; node && i < path.size(); ++i) node = node->isDictionary() ? node->get(path[i]) : nullptr;
        // node points into top, so the value is copied while top is still in scope.
        if (node) value = *node;
    }
    if (!value) value = defaultValue;
    configLog().log(fku::level::kInfo, "CopyIMSConfigInitialValue: '{}' = '{}'", formatPath(path), printable(value));
    return value;
}

std::optional<Value> copyRelayedIMSConfig() {
    if (!isSecondaryDevice()) return std::nullopt;
    RelayedValueSource source;
    {
        std::lock_guard lock(relayMutex());
        source = relaySlot();
    }
    // The empty path names the section itself.
    std::optional<Value> value = source ? source({}) : std::nullopt;
    // Anything but a dictionary is treated as no configuration, so callers can rely on the type of
    // a returned value.
    if (!value || !value->isDictionary()) return std::nullopt;
    configLog().log(fku::level::kInfo, "copyRelayedIMSConfig: {} key(s)", value->size());
    return value;
}

// The type is checked even though a default was passed down, because the bundle may hold another
// type: a number 1 stored under the key returns defaultValue, not true.
bool readBool(const std::string& section, const std::string& key, bool defaultValue, bool useOperatorBundle) {
    auto v = copyCarrierBundleValue(section, key, Value(defaultValue), useOperatorBundle);
    return v && v->isBool() ? v->boolValue() : defaultValue;
}

int64_t readInt(const std::string& section, const std::string& key, int64_t defaultValue, bool useOperatorBundle) {
    auto v = copyCarrierBundleValue(section, key, Value::integer(defaultValue), useOperatorBundle);
    return v && v->isNumber() ? v->asInt64() : defaultValue;
}

std::string readString(const std::string& section, const std::string& key, const std::string& defaultValue,
                       bool useOperatorBundle) {
    auto v = copyCarrierBundleValue(section, key, Value(defaultValue), useOperatorBundle);
    return v && v->isString() ? v->stringValue() : defaultValue;
}

}  // namespace ims::config
