// Process-wide system state of the workspace: boot completion, sleep and wake, the terminating
// flags' companions, the shutdown cookie and tasks, and the battery usage and standby times kept
// in "com.quillon.leapdeck.usage".

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/device/Registry.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

constexpr const char* kUsageDomain = "com.quillon.leapdeck.usage";

struct UsageFields {
    bool sleeping = false, startedWake = false;
    double usage = 0, lastStamp = 0, standbyStart = 0, standbyBase = 0;
    bool timingStarted = false, trusted = false, chargedPartially = false;
};

struct UsageState : UsageFields {
    std::mutex m;
};

UsageState& usage() {
    static auto* u = [] {
        auto* created = new UsageState;
        kestros::registerSingletonReset([created] {
            std::lock_guard l(created->m);
            static_cast<UsageFields&>(*created) = UsageFields{};
        });
        return created;
    }();
    return *u;
}

double now() { return kestros::time::absoluteTime(); }

void updateUsageLocked(UsageState& u) {
    if (!u.timingStarted || u.lastStamp == 0 || u.sleeping) return;
    double t = now();
    u.usage += t - u.lastStamp;
    u.lastStamp = t;
}

double standbyLocked(const UsageState& u) { return u.standbyStart == 0 ? 0 : u.standbyBase + (now() - u.standbyStart); }

fs::path cookiePath() { return kestros::root::path("/var/mobile/Library/Caches/HDRSHLShutdownCookie"); }

void writeUsageLine(int code) {
    double usageTime, standby;
    {
        auto& u = usage();
        std::lock_guard l(u.m);
        updateUsageLocked(u);
        usageTime = u.usage;
        standby = standbyLocked(u);
    }
    if (code != 3 && usageTime < 60.0) return;
    fs::path path = kestros::root::path("/var/mobile/Library/Logs/QuillonSupport/general.log");
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::app);
    if (!out) {
        kestros::log::message(kestros::log::kErr, "Failed to write usage to {}", path.string());
        return;
    }
    auto lt = kestros::time::localTime(static_cast<int64_t>(kestros::time::wallSeconds()));
    std::string date = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
    int capacity = 0, voltage = -1, amperage = -1;
    auto& registry = kestros::device::Registry::shared();
    if (auto source = registry.firstMatch(kestros::device::kPowerSourceClass)) {
        auto read = [&](const char* key) {
            auto v = registry.copyProperty(source, key);
            return v && v->isNumber() ? static_cast<int32_t>(v->asInt64()) : -1;
        };
        voltage = read("QuillonRawBatteryVoltage");
        amperage = read("Amperage");
    }
    if (auto& model = HDRSHLShellServices::shared().batteryCapacity)
        capacity = static_cast<int>(std::clamp(model(), 0.0, 1.0) * 100.0);
    else if (auto info = kestros::device::currentPowerSource(); info.ok())
        capacity = info->batteryLevel();
    out << fmt::format("{},{},{:f},{:f},{},{},{}\n", date, code, usageTime, standby, capacity, voltage, amperage);
    out.flush();
    if (!out) kestros::log::message(kestros::log::kErr, "Failed to write usage to {}: {}", path.string(), std::strerror(errno));
}

}  // namespace

bool HDRSHLWorkspace::isSleeping() {
    auto& u = usage();
    std::lock_guard l(u.m);
    return u.sleeping;
}

bool HDRSHLWorkspace::hasStartedWake() {
    auto& u = usage();
    std::lock_guard l(u.m);
    return u.startedWake;
}

namespace {

// The power manager's root domain, made when the registry has none.
kestros::device::RegistryEntryPtr rootDomain() {
    auto& registry = kestros::device::Registry::shared();
    if (auto e = registry.firstMatch("IOPMrootDomain")) return e;
    auto made = registry.addEntry(registry.root(), "IOPMrootDomain", "IOPMrootDomain", Value::dictionary({}));
    return made.ok() ? *made : nullptr;
}

struct BootPower {
    kestros::device::PowerConnectionPtr connection;
    std::optional<uint32_t> enableIdleSleep;
};

BootPower& bootPower() {
    static auto* b = [] {
        auto* created = new BootPower;
        kestros::registerSingletonReset([created] { *created = BootPower{}; });
        return created;
    }();
    return *b;
}

}  // namespace

void HDRSHLWorkspace::noteSystemBootComplete() {
    auto domain = rootDomain();
    if (domain) kestros::device::Registry::shared().updateProperties(domain, Value::dictionary({{"System Boot Complete", Value(true)}}), 0);
    auto& power = bootPower();
    if (!power.connection) {
        auto c = kestros::device::registerForSystemPower(
            kestros::dispatch::Queue::main(), [](uint32_t message, int64_t notificationId) {
                handleSystemPowerMessage(message);
                if (message == kCanSystemSleep || message == kSystemWillSleep)
                    (void)kestros::device::allowPowerChange(bootPower().connection, notificationId);
            });
        if (c.ok()) power.connection = *c;
        else kestros::log::message(kestros::log::kErr, "Cannot register for system power messages: {}", c.error().description());
    }
    kestros::prefs::UserDefaults d(kUsageDomain);
    int64_t idle = d.integerForKey("SystemIdleSeconds");
    if (idle <= 0) idle = 1;
    if (domain) kestros::device::Registry::shared().updateProperties(domain, Value::dictionary({{"System Idle Seconds", Value(idle)}}), 0);
    // Kept for the life of the process.
    if (!power.enableIdleSleep)
        if (auto a = kestros::device::createPowerAssertion(kestros::device::kPowerAssertionEnableIdleSleep, 255,
                                                           "com.quillon.systemapp.enableidlesleep");
            a.ok())
            power.enableIdleSleep = *a;
    // The first seconds after boot are not slept through.
    auto timed = kestros::device::createPowerAssertion(kestros::device::kPowerAssertionNoIdleSleep, 255,
                                                        "com.quillon.Whirlex.systemBootComplete");
    if (timed.ok())
        kestros::dispatch::Queue::main()->after(std::chrono::seconds(10), [id = *timed] { (void)kestros::device::releasePowerAssertion(id); });
    setFinishedBoot(true);
    HDRSHLWorkspaceLog("{}()", "+[HDRSHLWorkspace noteSystemBootComplete]");
}

void HDRSHLWorkspace::handleSystemPowerMessage(uint32_t message) {
    HDRSHLWorkspaceLog("Got power notification {}", message);
    bool woke = false;
    {
        auto& u = usage();
        std::lock_guard l(u.m);
        switch (message) {
            case kCanSystemSleep: HDRSHLWorkspaceLog("Got kIOMessageCanSystemSleep"); break;
            case kSystemWillSleep:
                HDRSHLWorkspaceLog("Got kIOMessageSystemWillSleep");
                updateUsageLocked(u);
                u.sleeping = true;
                u.startedWake = false;
                break;
            case kSystemWillNotSleep:
            case kSystemHasPoweredOn:
                if (message == kSystemWillNotSleep) HDRSHLWorkspaceLog("Got kIOMessageSystemWillNotSleep");
                else HDRSHLWorkspaceLog("Got kIOMessageSystemHasPoweredOn");
                u.sleeping = false;
                // The sleep is not usage.
                if (u.timingStarted && u.lastStamp != 0) u.lastStamp = now();
                woke = true;
                break;
            case kSystemWillPowerOn:
                HDRSHLWorkspaceLog("Got kIOMessageSystemWillPowerOn");
                u.startedWake = true;
                break;
            default: break;
        }
    }
    if (woke) kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLWorkspaceDidWakeFromSleepNotification);
}

void HDRSHLWorkspace::createShutdownCookie() {
    std::error_code ec;
    fs::create_directories(cookiePath().parent_path(), ec);
    std::ofstream(cookiePath()).flush();
}

void HDRSHLWorkspace::removeShutdownCookie() {
    std::error_code ec;
    fs::remove(cookiePath(), ec);
}

bool HDRSHLWorkspace::shutdownCookieExists() {
    std::error_code ec;
    return fs::exists(cookiePath(), ec);
}

void HDRSHLWorkspace::_shutdownTasks() {
    saveUsageTimes();
    removeShutdownCookie();
    if (auto* m = HDRSHLApplicationsManager::sharedInstanceIfExists()) m->waitForUninstallsToComplete(std::chrono::seconds(10));
}

void HDRSHLWorkspace::loadUsageTimes() {
    kestros::prefs::UserDefaults d(kUsageDomain);
    d.synchronize();
    auto standby = d.objectForKey("LDStandByTime");
    auto battery = d.objectForKey("LDBatteryUsageTime");
    if (!standby || !battery) return;
    auto& u = usage();
    std::lock_guard l(u.m);
    u.chargedPartially = d.boolForKey("LDWHaveChargedPartially");
    u.usage = battery->asDouble();
    u.lastStamp = u.standbyStart = now();
    u.standbyBase = standby->asDouble();
    u.trusted = u.timingStarted = true;
    // The saved times stay in the domain: a shell that crashes before its next save starts again
    // from them instead of from nothing.
}

void HDRSHLWorkspace::saveUsageTimes() {
    double usageTime, standby;
    bool charged;
    {
        auto& u = usage();
        std::lock_guard l(u.m);
        updateUsageLocked(u);
        if (!(u.usage > 0) || u.standbyStart == 0) return;
        usageTime = u.usage;
        standby = standbyLocked(u);
        charged = u.chargedPartially;
    }
    kestros::prefs::UserDefaults d(kUsageDomain);
    (void)d.setObject(Value(standby), "LDStandByTime");
    (void)d.setObject(Value(usageTime), "LDBatteryUsageTime");
    (void)d.setBool(charged, "LDWHaveChargedPartially");
    d.synchronize();
}

void HDRSHLWorkspace::resetBatteryUsageTimes() {
    writeUsageLine(1);
    auto& u = usage();
    std::lock_guard l(u.m);
    u.usage = u.lastStamp = u.standbyStart = u.standbyBase = 0;
    u.trusted = u.timingStarted = true;
    u.chargedPartially = false;
}

void HDRSHLWorkspace::startUsageTimesIfNecessary() {
    auto& u = usage();
    std::lock_guard l(u.m);
    if (!u.timingStarted) return;
    if (u.standbyStart == 0) u.standbyStart = now();
    if (u.lastStamp == 0) u.lastStamp = now();
}

void HDRSHLWorkspace::logUsage(bool onExternalPower) { writeUsageLine(onExternalPower ? 2 : 3); }

double HDRSHLWorkspace::getBatteryUsageTimeInSeconds() {
    auto& u = usage();
    std::lock_guard l(u.m);
    updateUsageLocked(u);
    return u.usage;
}

double HDRSHLWorkspace::getBatteryStandbyTimeInSeconds() {
    auto& u = usage();
    std::lock_guard l(u.m);
    return standbyLocked(u);
}

bool HDRSHLWorkspace::areUsageTimesTrusted() {
    auto& u = usage();
    std::lock_guard l(u.m);
    return u.trusted;
}

bool HDRSHLWorkspace::haveChargedPartially() {
    auto& u = usage();
    std::lock_guard l(u.m);
    return u.chargedPartially;
}

void HDRSHLWorkspace::setHavePartiallyCharged(bool v) {
    auto& u = usage();
    std::lock_guard l(u.m);
    u.chargedPartially = v;
}

void HDRSHLWorkspace::shutDownNow(bool reboot) {
    HDRSHLWorkspaceLog("{}() rebootInstead? {}", "-[HDRSHLWorkspace shutDownNow:]", reboot ? "YES" : "NO");
    kestros::scene::SystemService::sharedInstance().shutdownAndReboot(reboot);
}

void HDRSHLWorkspace::relaunchNow() {
    HDRSHLWorkspaceLog("{}", "-[HDRSHLWorkspace relaunchNow]");
    kestros::scene::SystemService::sharedInstance().exitAndRelaunch(true);
}

void HDRSHLWorkspace::tearDownNow() {
    HDRSHLWorkspaceLog("{}", "-[HDRSHLWorkspace tearDownNow]");
    kestros::scene::SystemService::sharedInstance().exitAndRelaunch(false);
}

void HDRSHLWorkspace::finishSetupLaunchAfterLanguageChange(bool v) {
    if (v) {
        std::error_code ec;
        fs::remove(kestros::root::path("/var/run/WLXDrawPersistentScreenSnapshot"), ec);
        kestros::notify::notify_post("com.quillon.leapdeck.setupsnapshotremoved");
    }
    kestros::prefs::UserDefaults d("com.quillon.Whirlex");
    (void)d.setBool(false, "HDRSHLLanguageRestartForSetup");
    (void)d.setBool(false, "HDRSHLLanguageRestartWhileLocked");
}
