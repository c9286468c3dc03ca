#include "kestros/accessibility/AccessibilityDomain.h"

#include <cerrno>
#include <charconv>
#include <cmath>

#include "kestros/base/Strings.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace kestros::accessibility {

namespace {

// The wearer's account: the one `kestrosctl defaults` writes unless told otherwise, whatever user
// this process runs its own preferences as.
constexpr const char* kWearer = "mobile";

std::optional<plist::Value> deviceSwitch() { return plist::Value(device::screenReaderEnabled()); }

}  // namespace

const char* accessibilityDomainName() { return kAccessibilityDomain; }

std::filesystem::path accessibilityDomainPath() {
    auto p = prefs::domainPath(kAccessibilityDomain, kWearer, prefs::kAnyHost);
    return p ? *p : std::filesystem::path();
}

std::filesystem::path accessibilityDeviceDomainPath() { return root::path(device::kAccessibilityPreferencesPath); }

std::string accessibilityDomainChangedNotification() { return prefs::changeNotificationName(kAccessibilityDomain); }

std::optional<plist::Value> copyAccessibilityValue(std::string_view key) {
    // The switch is the device's own: read from its file at every call, as its owner does.
    if (key == device::kScreenReaderEnabledKey) return deviceSwitch();
    prefs::synchronize(kAccessibilityDomain, kWearer, prefs::kAnyHost);
    if (auto v = prefs::copyValue(key, kAccessibilityDomain, kWearer, prefs::kAnyHost)) return v;
    prefs::synchronize(kAccessibilityDomain, prefs::kAnyUser, prefs::kAnyHost);
    return prefs::copyValue(key, kAccessibilityDomain, prefs::kAnyUser, prefs::kAnyHost);
}

Status setAccessibilityValue(std::string_view key, std::optional<plist::Value> value) {
    if (key == device::kScreenReaderEnabledKey) {
        bool on = value ? boolValue(*value).value_or(false) : false;
        if (!device::setScreenReaderEnabled(on))
            return Error(Error::kPosixDomain, EIO, "cannot write the screen reader switch");
        return {};
    }
    auto status = prefs::setValue(key, std::move(value), kAccessibilityDomain, kWearer, prefs::kAnyHost);
    if (!status) {
        KESTROS_LOG(log::kErr, "accessibility: cannot write {}: {}", key, status.error().description());
        return status;
    }
    prefs::synchronize(kAccessibilityDomain, kWearer, prefs::kAnyHost);
    return status;
}

bool synchronizeAccessibilityDomain() {
    bool a = prefs::synchronize(kAccessibilityDomain, kWearer, prefs::kAnyHost);
    bool b = prefs::synchronize(kAccessibilityDomain, prefs::kAnyUser, prefs::kAnyHost);
    return a && b;
}

std::optional<bool> boolValue(const plist::Value& v) {
    if (v.isBool()) return v.boolValue();
    if (v.isNumber()) return v.asDouble() != 0;
    if (v.isString()) {
        for (const char* yes : {"yes", "true", "1"})
            if (strings::equalsCaseInsensitive(v.stringValue(), yes)) return true;
        for (const char* no : {"no", "false", "0"})
            if (strings::equalsCaseInsensitive(v.stringValue(), no)) return false;
    }
    return std::nullopt;
}

std::optional<int64_t> integerValue(const plist::Value& v) {
    if (v.isBool()) return v.boolValue() ? 1 : 0;
    if (v.isNumber()) return v.asInt64();
    if (v.isString()) {
        const std::string& t = v.stringValue();
        int64_t n = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) return n;
    }
    return std::nullopt;
}

std::optional<double> doubleValue(const plist::Value& v) {
    if (v.isNumber()) return v.asDouble();
    if (v.isString()) {
        const std::string& t = v.stringValue();
        double d = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (!t.empty() && ec == std::errc() && end == t.data() + t.size() && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

}  // namespace kestros::accessibility
