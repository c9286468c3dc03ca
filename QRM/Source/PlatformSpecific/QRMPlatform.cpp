#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>
#include <mutex>
#include <numeric>

#include "Telvane/Source/Utilities/MccMnc.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/System.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/time/Clock.h"

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

// Once-computed facts. They are reset between tests, which give each test its own device root.
struct Facts {
    std::once_flag buildOnce;
    bool internal = false, carrier = false, vendor = false;

    std::once_flag mobileOnce;
    std::optional<std::string> mobileHome;

    std::once_flag wirelessOnce;
    std::optional<std::string> wirelessHome;
    uid_t wirelessUid = 0;
    gid_t wirelessGid = 0;
};

std::mutex gFactsMutex;
// The device root the facts were read under: read under another (between two tests of one
// process), they are read again. Never destroyed, like the facts: a queue thread that logs while
// the process exits compares against it.
std::filesystem::path& factsRoot() {
    static auto* root = new std::filesystem::path();
    return *root;
}
// Never destroyed: queue threads that log while the process exits, or while a test resets the
// singletons, may still hold a reference. A reset retires the facts instead of freeing them.
Facts* gFacts = nullptr;
std::vector<std::unique_ptr<Facts>>& retiredFacts() {
    static auto* retired = new std::vector<std::unique_ptr<Facts>>();
    return *retired;
}

Facts& facts() {
    static std::once_flag resetOnce;
    std::call_once(resetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gFactsMutex);
            if (gFacts) retiredFacts().emplace_back(gFacts);
            gFacts = nullptr;
        });
    });
    const std::filesystem::path root = kestros::root::deviceRoot();
    std::lock_guard<std::mutex> lock(gFactsMutex);
    if (gFacts && factsRoot() != root) {
        retiredFacts().emplace_back(gFacts);
        gFacts = nullptr;
    }
    if (!gFacts) {
        gFacts = new Facts();
        factsRoot() = root;
    }
    return *gFacts;
}

Facts& buildFacts() {
    Facts& f = facts();
    std::call_once(f.buildOnce, [&f] {
        Value answers = kestros::device::copyMultipleAnswers({"InternalBuild", "CarrierInstallCapability", "ReleaseType"});
        if (!answers.isDictionary()) return;
        f.carrier = answers.getBool("CarrierInstallCapability").value_or(false);
        f.internal = answers.getBool("InternalBuild").value_or(false);
        if (!f.internal) {
            std::string release = answers.getString("ReleaseType").value_or("");
            if (release == "Desense") f.internal = true;
            else if (release == "Vendor") f.vendor = true;
        }
    });
    return f;
}

std::string deviceText(const char* key) {
    std::optional<Value> v = kestros::device::copyAnswer(key);
    return v && v->isString() ? v->stringValue() : std::string();
}

fs::path toRealPath(const std::string& p) {
    fs::path candidate(p);
    if (candidate.is_absolute() && kestros::root::isInside(candidate)) return candidate;
    return kestros::root::path(p);
}

}  // namespace

bool IsInternalBuild() { return buildFacts().internal; }
bool IsCarrierBuild() { return buildFacts().carrier; }
bool IsInternalOrCarrierBuild() { return IsInternalBuild() || IsCarrierBuild(); }
bool IsVendorBuild() { return buildFacts().vendor; }

const char* GetMobileUserDirectory() {
    Facts& f = facts();
    std::call_once(f.mobileOnce, [&f] {
        if (auto u = kestros::root::user("mobile")) f.mobileHome = u->home.string();
    });
    return f.mobileHome ? f.mobileHome->c_str() : nullptr;
}

std::string CFStringGetMobileUser() { return "mobile"; }

namespace {
Facts& wirelessFacts() {
    Facts& f = facts();
    std::call_once(f.wirelessOnce, [&f] {
        if (auto u = kestros::root::user("_wireless")) {
            f.wirelessHome = u->home.string();
            f.wirelessUid = u->uid;
            f.wirelessGid = u->gid;
        }
    });
    return f;
}
}  // namespace

const char* GetWirelessUserDirectory() {
    Facts& f = wirelessFacts();
    return f.wirelessHome ? f.wirelessHome->c_str() : nullptr;
}
uid_t GetWirelessUserUID() { return wirelessFacts().wirelessUid; }
gid_t GetWirelessUserGID() { return wirelessFacts().wirelessGid; }

int CreateDirectoriesToPath(const char* path, uid_t uid, gid_t gid, mode_t mode) {
    if (!path) return EINVAL;
    std::string given(path, strnlen(path, 1023));
    std::string real = toRealPath(given).string();
    if (!given.empty() && given.back() == '/' && (real.empty() || real.back() != '/')) real += '/';
    for (size_t i = 0; i < real.size(); ++i) {
        if (real[i] != '/' || i == 0) continue;
        std::string prefix = real.substr(0, i + 1);
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0) continue;
        if (mkdir(prefix.c_str(), 0777) != 0) return errno;
        // Ownership changes need privileges the build machine may not give; the mode still holds.
        if (geteuid() == 0) (void)chown(prefix.c_str(), uid, gid);
        chmod(prefix.c_str(), mode);
    }
    return 0;
}

bool SynchronizeTelvanePreferences() {
    bool ok = kestros::prefs::synchronize("com.quillon.telvane", kestros::prefs::kCurrentUser,
                                          kestros::prefs::kAnyHost);
    if (const char* home = GetWirelessUserDirectory()) {
        std::string file = std::string(home) + "/Library/Preferences/com.quillon.telvane.plist";
        if (file.size() < 1024) chmod(file.c_str(), 0644);
    }
    return ok;
}

std::optional<Value> CopyCFBundle(const char* path) {
    if (!path || !*path) return std::nullopt;
    // Info property lists are small; anything larger is not one.
    constexpr size_t kMaxInfoBytes = 1024 * 1024;
    auto bytes = kestros::root::readFile(toRealPath(path) / "Info.plist", kMaxInfoBytes);
    if (!bytes.ok()) return std::nullopt;
    const std::string& b = bytes.value();
    auto decoded = kestros::plist::decode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    if (!decoded.ok() || !decoded->isDictionary()) return std::nullopt;
    return std::move(decoded.value());
}

std::optional<std::string> CopyBundleID(const char* path) {
    auto bundle = CopyCFBundle(path);
    if (!bundle) return std::nullopt;
    return bundle->getString("CFBundleIdentifier");
}

namespace {
constexpr int kBundleVersionAttempts = 5;
}

std::optional<Value> CopyBundleVersion(const char* path) {
    // A bundle being replaced can show no version for a moment; a few fresh reads ride that out.
    for (int attempt = 0; attempt < kBundleVersionAttempts; ++attempt) {
        auto bundle = CopyCFBundle(path);
        if (!bundle) return std::nullopt;
        if (const Value* v = bundle->get("CFBundleVersion")) return *v;
    }
    return std::nullopt;
}

std::optional<std::string> CopyBundleVersionWithCFURL(const std::string& url) {
    constexpr std::string_view kScheme = "file://";
    if (url.rfind(kScheme, 0) != 0) return std::nullopt;
    std::string path = url.substr(kScheme.size());
    for (int attempt = 0; attempt < kBundleVersionAttempts; ++attempt) {
        auto bundle = CopyCFBundle(path.c_str());
        if (!bundle) return std::nullopt;
        if (auto v = bundle->getString("CFBundleVersion")) return v;
    }
    return std::nullopt;
}

int CompareBundleVersionStrings(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
            while (ra.size() > 1 && ra[0] == '0') ra.remove_prefix(1);
            while (rb.size() > 1 && rb[0] == '0') rb.remove_prefix(1);
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (int c = ra.compare(rb)) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i == a.size() && j == b.size()) return 0;
    return i == a.size() ? -1 : 1;
}

bool CFStringHasPrefixCaseInsensitive(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool CFStringCopyMCCMNCFromIMSI(std::string_view imsi, std::string* mcc, std::string* mnc) {
    if (!mcc || !mnc || imsi.size() < 3) return false;
    std::string_view code = imsi.substr(0, 3);
    unsigned value = 0;
    for (char c : code) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    size_t mncLength = isThreeDigitMncCountry(value, imsi) ? 3 : 2;
    if (imsi.size() < 3 + mncLength) return false;
    *mcc = std::string(code);
    *mnc = std::string(imsi.substr(3, mncLength));
    return true;
}

const char* boolToString(bool value) { return value ? "true" : "false"; }

std::string getHardwareModel() { return deviceText("HWModelStr"); }
std::string getProductType() { return deviceText("ProductType"); }
std::string getOSBuildVersion() { return deviceText("BuildVersion"); }

std::optional<Value> getIODeviceTreeOption(std::string_view name) {
    // The device's boot arguments, from its device information: the kernel command line of the
    // machine the device runs on is not the device's.
    if (name != "boot-args") return std::nullopt;
    std::string text = kestros::device::bootArgs();
    return Value::data(kestros::plist::Bytes(text.begin(), text.end()));
}

std::optional<Value> castToData(std::optional<Value> value) {
    if (value && value->isData()) return value;
    return std::nullopt;
}

std::string getBootArgs() {
    std::optional<Value> v = getIODeviceTreeOption("boot-args");
    if (!v) return "";
    if (v->isString()) return v->stringValue();
    if (v->isData()) {
        const auto& bytes = v->dataValue();
        std::string text(bytes.begin(), bytes.end());
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        return text;
    }
    return "";
}

BootTime getBootTime() {
    BootTime t;
    auto v = kestros::device::kernelValue("kern.boottime");
    if (!v.ok() || !v->isDictionary()) return t;
    t.seconds = v->getInt("tv_sec").value_or(0);
    t.microseconds = static_cast<int32_t>(v->getInt("tv_usec").value_or(0));
    return t;
}

uint64_t getMonotonicMilliseconds() {
    return static_cast<uint64_t>(kestros::time::monotonicNanoseconds()) / 1000000u;
}
uint64_t getMonotonicSeconds() {
    return static_cast<uint64_t>(kestros::time::monotonicNanoseconds()) / 1000000000u;
}

uint64_t getAbsoluteTimeSeconds() {
    // Reduced once so that ticks * multiplier cannot overflow for any realistic uptime.
    static const std::pair<uint64_t, uint64_t> factors = [] {
        kestros::time::Timebase tb = kestros::time::timebase();
        uint64_t numer = tb.numer ? tb.numer : 1, denom = tb.denom ? tb.denom : 1;
        uint64_t g1 = std::gcd(numer, denom);
        uint64_t n = numer / g1, d = denom / g1;
        uint64_t g2 = std::gcd(n, uint64_t{1000000000});
        return std::make_pair(n / g2, (uint64_t{1000000000} / g2) * d);
    }();
    return kestros::time::ticks() * factors.first / factors.second;
}

LocalDateTime getLocalDateTime() {
    int64_t now = kestros::time::wallNanoseconds() / 1000000000;
    kestros::time::LocalTime lt = kestros::time::localTime(now);
    LocalDateTime t;
    t.hour = lt.hour;
    t.minute = lt.minute;
    t.second = lt.second;
    t.day = lt.day;
    t.month = lt.month;
    t.year = lt.year;
    t.utcOffsetMinutes = lt.utcOffsetSeconds / 60;
    t.daylightSaving = lt.isDST;
    return t;
}

int64_t makeUTCTime(const LocalDateTime& t) {
    struct tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return static_cast<int64_t>(timegm(&tm));
}

int64_t timeDifference(int64_t a, int64_t b) { return a - b; }
