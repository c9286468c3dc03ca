#include "PeltoDiagnostics/Components/DASystemComponent.h"

#include <cctype>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>

#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/History/DATextFile.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/DiagnosticProbes.h"
#include "kestros/device/System.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/telephony/CarrierInformation.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Device.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSMachClient.h"

namespace diagnostics {

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

// Seconds between 1970 and 2001.
constexpr double kUnixToAbsolute = 978307200.0;
// The header of the general log ends at its first blank line, or where the data begins (data lines
// start with a digit, header lines never do); this bound only guards a file of neither.
constexpr int kMaxHeaderLines = 4096;

Value stringAnswerOrNull(const char* key) {
    auto v = kestros::device::copyAnswer(key);
    return v && v->isString() ? *v : Value::null();
}

std::string dateText(int type, double absoluteTime) {
    return DADateFormatter::sharedFormatter().formatterWithType(type)->stringFromDate(absoluteTime);
}

// The file's birth time where the file system keeps one, else its last change.
std::optional<double> creationDate(const std::filesystem::path& path) {
#ifdef STATX_BTIME
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9 - kUnixToAbsolute;
    }
    return std::nullopt;
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9 - kUnixToAbsolute;
#endif
}

std::filesystem::path generalLogPath() {
    return kestros::root::path(std::string(kDAGeneralLogFolder) + "/" + kDAGeneralLogName);
}

struct UsageTimes {
    float usage = -1.0f;
    float standby = -1.0f;
};

UsageTimes batteryUsageTimes() {
    UsageTimes times;  // a failed call leaves -1 in both
    if (auto answer = kestros::wlx::LDGetBatteryUsageTimesInSeconds()) {
        times.usage = answer->usageSeconds;
        times.standby = answer->standbySeconds;
    }
    return times;
}

std::string floatText(float v) { return fmt::format("{}", v); }

}  // namespace

std::optional<Value> DASystemComponent::serialNumber() { return stringAnswerOrNull("SerialNumber"); }

Value DASystemComponent::systemUptime() {
    auto boot = kestros::device::kernelValue("kern.boottime");
    if (!boot || !boot->isDictionary()) return Value(int64_t{0});
    auto sec = boot->getInt("tv_sec");
    auto usec = boot->getInt("tv_usec");
    if (!sec || !usec) return Value(int64_t{0});
    const double now = kestros::time::absoluteTime() + kUnixToAbsolute;
    const double bootSeconds = double(*sec) + double(*usec) / 1e6;
    // Microsecond precision.
    const double uptime = std::round((now - bootSeconds) * 1e6) / 1e6;
    return Value(uptime);
}

Value DASystemComponent::ECID() {
    auto v = kestros::device::copyAnswer("UniqueChipID");
    if (!v || !v->isNumber()) return Value::null();
    return Value(fmt::format("{:x}", v->asUInt64()));
}

Value DASystemComponent::deviceName() { return stringAnswerOrNull("UserAssignedDeviceName"); }

Value DASystemComponent::deviceColor() {
    auto v = stringAnswerOrNull("DeviceColor");
    if (v.isString() && v.stringValue() == "unknown") return Value::null();
    return v;
}

Value DASystemComponent::stringForEnclosureMaterial(int64_t material) {
    switch (material) {
    case 1:
    case 3: return Value("Silver Aluminum");
    case 2:
    case 4: return Value("Space Grey Aluminum");
    case 5: return Value("Stainless Steel");
    case 7: return Value("Space Black Stainless Steel");
    case 8: return Value("Yellow Gold");
    case 9: return Value("Rose Gold");
    default: return Value::null();
    }
}

Value DASystemComponent::enclosureMaterial() {
    auto v = kestros::device::copyAnswer("DMin");
    if (!v || !v->isDictionary()) return Value::null();
    const Value* entry = v->get("2");
    if (!entry || !entry->isNumber() || kestros::plist::isFloatKind(entry->numberKind())) return Value::null();
    return stringForEnclosureMaterial(entry->asInt64());
}

Value DASystemComponent::deviceType() { return stringAnswerOrNull("ProductType"); }
Value DASystemComponent::deviceVersion() { return stringAnswerOrNull("ProductVersion"); }

Value DASystemComponent::deviceInverted() {
    return Value(kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted());
}

Value DASystemComponent::cpuArchitecture() { return stringAnswerOrNull("CPUArchitecture"); }

Value DASystemComponent::carrierName() {
    auto name = kestros::telephony::subscriberCarrierName();
    return name ? Value(*name) : Value::null();
}

Value DASystemComponent::currentStandbyTime() { return Value(floatText(batteryUsageTimes().standby)); }
Value DASystemComponent::currentUsageTime() { return Value(floatText(batteryUsageTimes().usage)); }
Value DASystemComponent::UDID() { return stringAnswerOrNull("UniqueDeviceID"); }
Value DASystemComponent::modelNumber() { return stringAnswerOrNull("ModelNumber"); }

Value DASystemComponent::carrierBundleVersion() {
    const auto path = kestros::root::path(kDACarrierBundlePath);
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return Value::null();
    auto bundle = kestros::bundle::Bundle::open(path);
    if (!bundle || !*bundle) return Value::null();
    auto v = (*bundle)->objectForInfoDictionaryKey("CFBundleVersion");
    return v && v->isString() ? *v : Value::null();
}

Value DASystemComponent::buildVersion() { return stringAnswerOrNull("BuildVersion"); }

Value DASystemComponent::diagnosticsBuild() {
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return Value::null();
    auto v = bundle->objectForInfoDictionaryKey("CFBundleVersion");
    return v && v->isString() ? *v : Value::null();
}

Value DASystemComponent::systemVersion() {
    const std::string v = kestros::ui::Device::current().systemVersion();
    return v.empty() ? Value::null() : Value(v);
}

Value DASystemComponent::diagnosticsVersion() {
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return Value::null();
    auto v = bundle->objectForInfoDictionaryKey("CFBundleShortVersionString");
    return v && v->isString() ? *v : Value::null();
}

std::optional<double> DASystemComponent::generalLogCreationDate() { return creationDate(generalLogPath()); }

std::optional<double> DASystemComponent::rootCreationDate() { return creationDate(kestros::root::path("/var/root")); }

Value DASystemComponent::lastRestoreDate() {
    auto date = generalLogCreationDate();
    return date ? Value(dateText(0, *date)) : Value::null();
}

std::string DASystemComponent::generalLogCreationDateFromHeader() {
    std::string result;
    DATextFile file(generalLogPath());
    int lines = 0;
    auto formatter = DADateFormatter::sharedFormatter().formatterWithType(1);
    file.enumerateUsingBlock([&](const std::optional<std::string>& line, DATextFileEnumeratorControl& control) {
        if (++lines > kMaxHeaderLines || !line || line->empty() ||
            std::isdigit(static_cast<unsigned char>(line->front()))) {
            control.end();
            return;
        }
        const auto at = line->find(": ");
        // Exactly two parts: the separator occurs once.
        if (at == std::string::npos || line->find(": ", at + 2) != std::string::npos) return;
        if (line->compare(0, at, "Created") != 0 || at != 7) return;
        if (auto date = formatter->dateFromString(std::string_view(*line).substr(at + 2))) {
            result = dateText(0, *date);
            control.end();
        }
    });
    return result;
}

Value DASystemComponent::lastUpdateDate() { return Value(generalLogCreationDateFromHeader()); }

Value DASystemComponent::lastEraseDate() {
    auto date = rootCreationDate();
    return date ? Value(dateText(0, *date)) : Value::null();
}

Value DASystemComponent::setupCompletedDate() {
    auto v = kestros::prefs::copyAppValue("SetupLastExit", kDASetupAssistantDomain);
    if (!v || !v->isDate()) return Value::null();
    static const DAFormatter formatter("yyyy-MM-dd'T'HH:mm:ssZZZZZ", "en_US_POSIX", std::nullopt);
    return Value(formatter.stringFromDate(v->dateValue()));
}

Value DASystemComponent::localTimeZone() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) return Value(std::string(tz[0] == ':' ? tz + 1 : tz));
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/etc/localtime", ec).string();
    if (auto at = target.find("zoneinfo/"); !ec && at != std::string::npos) return Value(target.substr(at + 9));
    return Value("GMT");
}

Value DASystemComponent::marketingVersion() {
    const Value versions = kestros::device::copySystemVersionDictionary();
    const Value* v = versions.get("MarketingVersion");
    return v && v->isString() ? *v : Value::null();
}

Value DASystemComponent::productClass() { return stringAnswerOrNull("DeviceName"); }

std::optional<Value> DASystemComponent::profile() {
    Dictionary own;
    const Value uptime = systemUptime();
    own.set("systemUptime", uptime.isNumber() && kestros::plist::isFloatKind(uptime.numberKind())
                                ? fmt::format("{:.6f}", uptime.asDouble())
                                : std::to_string(uptime.asInt64()));
    own.set("ecid", ECID());
    own.set("deviceName", deviceName());
    own.set("deviceColor", deviceColor());
    own.set("enclosureMaterial", enclosureMaterial());
    own.set("deviceType", deviceType());
    own.set("deviceVersion", deviceVersion());
    own.set("deviceInverted", deviceInverted());
    own.set("cpuArchitecture", cpuArchitecture());
    own.set("carrierName", carrierName());
    const UsageTimes times = batteryUsageTimes();
    own.set("currentStandbyTime", floatText(times.standby));
    own.set("udid", UDID());
    own.set("modelNumber", modelNumber());
    own.set("carrierBundleVersion", carrierBundleVersion());
    own.set("currentUsageTime", floatText(times.usage));
    own.set("systemBuild", buildVersion());
    own.set("diagnosticsBuild", diagnosticsBuild());
    own.set("systemVersion", systemVersion());
    own.set("deviceSerialNumber", *serialNumber());
    own.set("diagnosticsVersion", diagnosticsVersion());
    own.set("lastRestoreDate", lastRestoreDate());
    own.set("lastUpdateDate", lastUpdateDate());
    own.set("lastEraseDate", lastEraseDate());
    own.set("setupCompletedDate", setupCompletedDate());
    own.set("localTimeZone", localTimeZone());
    own.set("marketingVersion", marketingVersion());
    return withBaseProfile(std::move(own));
}

}  // namespace diagnostics
