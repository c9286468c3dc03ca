#include "Marionel/MarionelCommon/MRNUtils.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "Marionel/MarionelCommon/MRNFont.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/Mounts.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace marionel {

namespace kp = kestros::prefs;

namespace {
// Set up once per process (and again after resetForTesting).
struct OnceState {
    std::mutex m;
    std::optional<int64_t> demoProgram;
    std::optional<bool> ferrolinDisabled;
};
OnceState& once() {
    static auto* s = new OnceState;
    return *s;
}
std::atomic<uint32_t> gUniqueCounter{0};
// Read once per process: each test case starts as a new process would.
[[maybe_unused]] const bool gResetRegistered = [] {
    kestros::registerSingletonReset([] { MRNUtils::resetForTesting(); });
    return true;
}();

int64_t demoProgramNumber() {
    auto& s = once();
    std::lock_guard l(s.m);
    if (!s.demoProgram) {
        int64_t n = 0;
        if (kp::getAppBooleanValue(kMRNDemoModeKey, kMRNDemoSettingsDomain))
            n = kp::getAppIntegerValue(kMRNDemoProgramNumberKey, kMRNDemoSettingsDomain);
        s.demoProgram = n;
        MRNLog(kMRNLogDebug, "Demo program number = {}", int(n));
    }
    return *s.demoProgram;
}

bool ferrolinDisabled() {
    auto& s = once();
    std::lock_guard l(s.m);
    if (!s.ferrolinDisabled) {
        bool exists = false;
        const bool on = kp::getAppBooleanValue(kMRNDisableFerrolinKey, kMRNDaemonDomain, &exists);
        s.ferrolinDisabled = exists && on;
        if (*s.ferrolinDisabled) MRNLog(kMRNLogNotice, "Responses will {} via Ferrolin.", "WILL NOT BE DONE");
    }
    return *s.ferrolinDisabled;
}
}  // namespace

bool MRNUtils::isRunningInQ7DemoMode() { return demoProgramNumber() == 5; }
bool MRNUtils::isRunningInQ63DemoMode() { return demoProgramNumber() == 201; }

bool MRNUtils::ferrolinIsInChargeOfInstallations() {
    return ferrolinIsInChargeOfInstallationsForDevice(kestros::lks::PairedDeviceRegistry::activePairedDevice());
}

bool MRNUtils::ferrolinIsInChargeOfInstallationsForDevice(const std::optional<kestros::lks::PairedDevice>&) {
    return kestros::lks::PairedDeviceRegistry::localSystemVersion() >= kMRNFerrolinFirstVersion && !ferrolinDisabled();
}

std::optional<std::vector<uint8_t>> MRNUtils::serializeObject(const kestros::plist::Value& value) {
    auto data = kestros::plist::archivedData(value);
    if (!data) return std::nullopt;
    return std::move(*data);
}

std::optional<std::vector<uint8_t>> MRNUtils::serializeObject(const std::shared_ptr<const MRNFont>& font) {
    if (!font) return std::nullopt;
    auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(font));
    if (!data) return std::nullopt;
    return std::move(*data);
}

std::optional<kestros::plist::Value> MRNUtils::deserializeObject(std::span<const uint8_t> archive) {
    static std::once_flag registered;
    std::call_once(registered, [] { kestros::plist::registerArchivableClass<MRNFont>(kMRNFontClassName); });
    auto coder = kestros::plist::Unarchiver::create(archive, {kMRNFontClassName});
    if (!coder) return std::nullopt;
    if (auto plain = coder->decodeValue("root")) {
        if (plain->isDate()) return plain;
        return std::nullopt;
    }
    // As the unarchiver's delegate would: a decoded font stands in for itself by its font.
    auto font = coder->decodeObjectOf<MRNFont>("root");
    if (!font || !*font) return std::nullopt;
    return (*font)->font();
}

std::string MRNUtils::localizedStringForSystemLanguage(std::string_view key, std::string_view bundleDevicePath) {
    const auto languages = kestros::bundle::preferredLanguages();
    const std::string language = languages.empty() ? std::string() : languages.front();
    const auto path = kestros::root::path(bundleDevicePath);
    auto bundle = kestros::bundle::Bundle::open(path);
    if (!bundle.ok() || !*bundle) {
        std::error_code ec;
        MRNLog(kMRNLogWarning, "Failed to localize key \"{}\" in bundle at {}. bundleExists={}", key,
               std::string(bundleDevicePath), int(std::filesystem::exists(path, ec)));
        return std::string(key);
    }
    if (key.empty()) return std::string(key);
    // The table of the localization that best matches the language, then the bundle's own
    // fall-backs; a key it lacks reads as the key.
    return (*bundle)->localizedString(key, {}, "Localizable", language);
}

uint32_t MRNUtils::userVolumeBlockSize() {
    if (auto mounts = kestros::device::mountedFileSystems(); mounts.ok()) {
        for (const auto& m : *mounts) {
            if (m.on != "/private/var") continue;
            if (m.blockSize != 4096)
                kestros::log::syslog(kestros::log::kErr, "ERROR ERROR ERROR !!!!!!!!! volume block size is not 4096 (is %u)",
                                     unsigned(m.blockSize));
            break;
        }
    }
    return 4096;
}

std::string MRNUtils::machTime() {
    const auto tb = kestros::time::timebase();
    const double seconds = double(kestros::time::ticks()) * (double(tb.numer) / double(tb.denom)) / 1e9;
    char buf[48];
    std::snprintf(buf, sizeof buf, " [%013.06f]", seconds);
    return buf;
}

std::string MRNUtils::uniqueNumber() {
    const uint32_t n = ++gUniqueCounter;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%X", unsigned(n | (uint32_t(::getpid()) << 16)));
    return buf;
}

std::string MRNUtils::companionConnectionClientIdentifier(bool isApplication) {
    std::string id = uniqueNumber();
    if (!isApplication) id += "_";
    return id;
}

bool MRNUtils::isApplicationCompanionConnectionClientIdentifier(std::string_view identifier) {
    return identifier.empty() || identifier.back() != '_';
}

void MRNUtils::dispatchSyncToMainThread(const std::function<void()>& work) {
    if (kestros::dispatch::mainqueue::isMainThread()) return work();
    kestros::dispatch::Queue::main()->sync(work);
}

void MRNUtils::dispatchAsyncToMainThread(std::function<void()> work) {
    if (kestros::dispatch::mainqueue::isMainThread()) return work();
    kestros::dispatch::Queue::main()->async(std::move(work));
}

void MRNUtils::resetForTesting() {
    auto& s = once();
    std::lock_guard l(s.m);
    s.demoProgram.reset();
    s.ferrolinDisabled.reset();
    gUniqueCounter = 0;
}

}  // namespace marionel
