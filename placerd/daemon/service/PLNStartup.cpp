#include "placerd/daemon/service/PLNStartup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestros/device/DeviceInfo.h"
#include "kestros/device/System.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNFilesystemScanner.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/PLNUninstalledAppList.h"
#include "placerd/daemon/service/PLNClientConnection.h"
#include "placerd/daemon/service/PLNDaemonLog.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"
#include "placerd/daemon/service/PLNServices.h"
#include "placerd/daemon/service/PLNTransactionLog.h"
#include "kestros/time/Clock.h"

namespace qpc = kestros::qpc;
using kestros::log::kErr;
using kestros::log::kNotice;

// Start-up's own messages carry the name of the process entry, as the rest of the daemon's carry
// their function's.
#define MAIN_LOG(level, ...)                                                                    \
    do {                                                                                        \
        if (::kestros::log::enabled(level)) PLNLog((level), "main", ::fmt::format(__VA_ARGS__)); \
    } while (0)

namespace {
fs::path lastBuildInfoPath() { return PLNGlobalConfiguration::sharedInstance().dataDirectory() / "LastBuildInfo.plist"; }
// The running OS's version dictionary, from the device's answers; none when the device answers
// neither its build nor its product version.
std::optional<PLNValue> systemVersion() {
    auto build = kestros::device::copyAnswer("BuildVersion");
    auto product = kestros::device::copyAnswer("ProductVersion");
    if (!build && !product) return std::nullopt;
    kestros::plist::Dictionary d;
    if (build && build->isString()) d.set("ProductBuildVersion", *build);
    if (product && product->isString()) d.set("ProductVersion", *product);
    if (auto rt = kestros::device::copyAnswer("ReleaseType"); rt && rt->isString() && !rt->stringValue().empty())
        d.set("ReleaseType", *rt);
    return d.freeze();
}

std::mutex gStartupMutex;
std::optional<PLNTimebaseInfo> gTimebase;  // none until start-up reads it
kestros::dispatch::QueuePtr* gCalloutQueue = nullptr;  // kept for the life of the process
bool gDispatchMissingForTests = false;

int64_t bootSeconds() { return kestros::device::bootTimeNanoseconds() / 1000000000; }

void queryTimebase() {
    auto tb = kestros::time::clock().timebase();
    std::lock_guard l(gStartupMutex);
    if (tb.denom == 0) {
        kestros::log::write(kErr, "Failed to get timebase info\n");
        gTimebase = PLNTimebaseInfo{0, 1};
        return;
    }
    gTimebase = PLNTimebaseInfo{tb.numer, tb.denom};
}

void runUpgradeSteps() {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    if (auto st = kestros::bundle::ContainerManager::shared().clearCodeSigningCache(); !st)
        MAIN_LOG(kErr, "Failed to invalidate the code signing cache: {}", uint64_t(st.error().code()));
    std::error_code ec;
    fs::remove(config.dataDirectory() / "ArchivedApplications.plist", ec);
    if (auto st = PLNSystemAppDataContainerMigrator().performMigration(); !st)
        MAIN_LOG(kErr, "Failed to migrate data from old system app containers into container manager: {}", st.error().description());
    if (auto st = PLNObsoleteUpgradeCleaner().cleanUpgrades(); !st)
        MAIN_LOG(kErr, "Failed to clean up obsolete upgrades: {}", st.error().description());
    record_current_build_info();
}
}  // namespace

PLNTimebaseInfo PLNTimebase() {
    {
        std::lock_guard l(gStartupMutex);
        if (gTimebase) return *gTimebase;
    }
    // Code that runs without the daemon's start-up (a tool, a test) measures with the clock's own.
    auto tb = kestros::time::clock().timebase();
    return tb.denom == 0 ? PLNTimebaseInfo{0, 1} : PLNTimebaseInfo{tb.numer, tb.denom};
}

void PLNForgetTimebaseForTests() {
    std::lock_guard l(gStartupMutex);
    gTimebase.reset();
}

void PLNSetTimebaseForTests(PLNTimebaseInfo timebase) {
    std::lock_guard l(gStartupMutex);
    gTimebase = timebase;
}

kestros::dispatch::QueuePtr PLNCalloutQueue() {
    std::lock_guard l(gStartupMutex);
    return gCalloutQueue ? *gCalloutQueue : nullptr;
}

void PLNSetDispatchResourcesMissingForTests(bool missing) {
    std::lock_guard l(gStartupMutex);
    gDispatchMissingForTests = missing;
}

bool PLNDeviceIsInternalBuild() {
    auto v = kestros::device::copyAnswer("InternalBuild");
    return v && (v->isBool() || v->isNumber()) && v->truthValue();
}

fs::path PLNDaemonLogPath() { return PLNGlobalConfiguration::sharedInstance().logDirectory() / "placerixion.log"; }

fs::path PLNFirstBootMarkerPath() { return kestros::root::path("/var/run") / PLNFirstBootMarkerName; }

bool is_build_upgrade() {
    auto last = kestros::plist::readFile(lastBuildInfoPath());
    if (!last || !last->isDictionary()) {
        PLN_LOG(kNotice, "Did not find last build info; we must be upgrading from pre-8.0 or this is an erase install.");
        return true;
    }
    auto lastBuild = last->getString("ProductBuildVersion");
    if (!lastBuild) {
        PLN_LOG(kErr, "Could not get build version from last build info dictionary; assuming this is an upgrade");
        return true;
    }
    auto current = systemVersion();
    if (!current) {
        PLN_LOG(kErr, "Could not get current build info; assuming this is an upgrade");
        return true;
    }
    auto build = current->getString("ProductBuildVersion");
    if (!build || build->empty()) {
        PLN_LOG(kErr, "Could not get current build string; assuming this is an upgrade");
        return true;
    }
    std::string rt = current->getString("ReleaseType").value_or("(null)"), lastRt = last->getString("ReleaseType").value_or("(null)");
    if (*build == *lastBuild) {
        PLN_LOG(kNotice, "Current build version ({} / {}) equal to last version recorded ({} / {}); skipping upgrade", *build, rt,
                *lastBuild, lastRt);
        return false;
    }
    PLN_LOG(kNotice, "Detected upgrade from {} ({}) to {} ({})", *lastBuild, lastRt, *build, rt);
    return true;
}

void record_current_build_info() {
    auto v = systemVersion();
    if (v && kestros::plist::writeFile(lastBuildInfoPath(), *v, kestros::plist::Format::Binary))
        PLN_LOG(kNotice, "Recorded current system version as {}", v->getString("ProductBuildVersion").value_or("(null)"));
    else
        PLN_LOG(kErr, "Failed to write current build info to {}", lastBuildInfoPath().string());
}

bool set_first_boot_work_completed() {
    fs::path p = PLNFirstBootMarkerPath();
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    FILE* f = fopen(p.c_str(), "wx");
    if (!f && errno != EEXIST) {
        PLN_LOG(kErr, "Failed to create semaphore {}: {}", PLNFirstBootMarkerName, strerror(errno));
        return false;
    }
    if (f) {
        // The marker names the boot it belongs to: nothing empties the device root at a reboot.
        fprintf(f, "%lld\n", static_cast<long long>(bootSeconds()));
        fclose(f);
    }
    chmod(p.c_str(), 0400);
    return true;
}

bool PLNFirstBootWorkDoneThisBoot() {
    fs::path p = PLNFirstBootMarkerPath();
    std::error_code ec;
    if (!fs::exists(p, ec)) return false;
    long long recorded = 0;
    bool read = false;
    // The run folder is one every device user may add to: a marker counts only when this daemon
    // made it (its user's, closed to others, not a link), read from the very file checked.
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (fd >= 0 && !ours)
        PLN_LOG(kErr, "Ignoring {}: not this daemon's own file (uid {}, mode {:o})", PLNFirstBootMarkerName,
                st.st_uid, st.st_mode & 07777);
    if (FILE* f = ours ? fdopen(fd, "r") : nullptr) {
        fd = -1;
        read = fscanf(f, "%lld", &recorded) == 1;
        fclose(f);
    }
    if (fd >= 0) ::close(fd);
    // Boot time is wall time less uptime; a second or two of drift between readings is the same boot.
    if (read && std::llabs(recorded - static_cast<long long>(bootSeconds())) <= 2) return true;
    fs::remove(p, ec);  // left by an earlier boot
    return false;
}

PLNStartupOutcome PLNRunStartup() {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    queryTimebase();
    const fs::path logPath = PLNDaemonLogPath();

    std::error_code ec;
    bool firstBoot = !PLNFirstBootWorkDoneThisBoot();
    if (firstBoot && !fs::exists(config.roleUserMigrationMarkerFilePath(), ec)) {
        MAIN_LOG(kNotice, "Upgrade to the new home directory structure, but still some old data to move");
        auto client = PLNHelperServiceClient::create();
        Status st = client ? client->migrateMobileContent() : Status(Error(PLNInstallerErrorDomain, 4, "No helper connection"));
        if (!st) MAIN_LOG(kErr, "Error migrating the library directory for placerd: {}", st.error().description());
    }

    PLNTransactionLog::setLogObject({"com.quillon.appinstallation", "placerixation"});
    if (PLNDaemonLog::open(PLNServiceName, kNotice, logPath))
        PLNDaemonLog::enableDiskLogging(PLNDeviceIsInternalBuild() ? kestros::log::kWarning : kestros::log::kAlert,
                                        PLNDaemonLog::kMaxFileBytes);
    else
        kestros::log::write(kErr, fmt::format("Failed to set up rotating logs at path {}", logPath.string()));

    {
        std::lock_guard l(gStartupMutex);
        if (!gCalloutQueue && !gDispatchMissingForTests)
            if (auto q = kestros::dispatch::Queue::createSerial("com.quillon.mobile.placerd.callouts"))
                gCalloutQueue = new kestros::dispatch::QueuePtr(q);
        if (gDispatchMissingForTests || !gCalloutQueue || !kestros::dispatch::Queue::global()) {
            MAIN_LOG(kErr, "Can't create dispatch resources.");
            return PLNStartupOutcome::NoDispatchResources;
        }
    }

    {
        auto client = PLNHelperServiceClient::create();
        Status st = client ? client->wipeStagingRoot() : Status(Error(PLNInstallerErrorDomain, 4, "No helper connection"));
        if (!st) MAIN_LOG(kErr, "Failed to remove staging directory at {} : {}", config.stagingRoot().string(), st.error().description());
    }
    if (!firstBoot) return PLNStartupOutcome::LaterStartInBoot;
    MAIN_LOG(kNotice, "Reboot detected");
    if (is_build_upgrade()) runUpgradeSteps();
    PLNUninstalledAppList::sharedList().preflightUninstalledMap();
    PLNDeveloperDiskImageTracker::sharedTracker().checkDeveloperMount();
    set_first_boot_work_completed();
    return PLNStartupOutcome::FirstStartSinceBoot;
}

bool PLNPrepareDaemon() { return PLNRunStartup() == PLNStartupOutcome::FirstStartSinceBoot; }

void PLNHandleEvent(const PLNValue& event) {
    PLN_LOG(kNotice, "event: {}", event.description());
    if (!event.isDictionary()) {
        PLN_LOG(kErr, "event is not a dictionary");
        return;
    }
    auto name = event.getString("Name");
    if (!name) {
        PLN_LOG(kErr, "event has no name");
        return;
    }
    if (*name != PLNDiskImageMountedEvent) return;
    PLN_LOG(kNotice, "Got developer image mounted notification.");
    auto info = event.getDictionary("UserInfo");
    if (!info) {
        PLN_LOG(kErr, "userInfo is not a dictionary");
        return;
    }
    PLNDeveloperDiskImageTracker::sharedTracker().imageMounted(info->getString("DiskImageMountPath"));
}

// Held for the life of the process (never destroyed at exit, while its queue may still run).
qpc::ObjectListener::Ptr* gServiceListener = nullptr;

bool PLNStartServing() {
    auto queue = kestros::dispatch::Queue::global();
    (void)kestros::notify::DistributedCenter::defaultCenter().addObserver(
        PLNDiskImageMountedEvent, std::nullopt, queue, [](const kestros::notify::DistributedNotification& n) {
            PLNHandleEvent(PLNValue::dictionary({{"Name", PLNValue(n.name)}, {"UserInfo", n.userInfo}}));
        });
    static auto* delegate = new std::shared_ptr<PlaceronServiceDelegate>(std::make_shared<PlaceronServiceDelegate>());
    auto listener = qpc::ObjectListener::forService(PLNServiceName);
    if (!listener) return false;
    gServiceListener = new qpc::ObjectListener::Ptr(listener);
    listener->setDelegate(*delegate);
    listener->resume();
    PLN_LOG(kNotice, "Listening on {}", PLNServiceName);
    return true;
}
