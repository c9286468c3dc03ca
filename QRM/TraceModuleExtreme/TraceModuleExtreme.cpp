#include "QRM/TraceModuleExtreme/TraceModuleExtreme.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/TraceModuleExtreme/PersistentPropertyTraceSettings.h"
#include "QRM/TraceModuleExtreme/TraceFileUtilities.h"
#include "QRM/TraceModuleExtreme/TraceFileWriter.h"
#include "QRM/TraceModuleExtreme/TraceLogging.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Daemon/ShutdownMarker.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"

namespace {
constexpr const char* kVerbosityKey = "TraceModuleExtreme::fSignalStrengthDebugVerbosity";
constexpr const char* kSignalStrength = "signalstrength";
constexpr const char* kVerbosity = "verbosity";
constexpr const char* kVigilor = "Vigilor";

std::string markerPath() { return kestros::root::path(TraceModuleExtreme::kMarkerFile).string(); }

std::string wirelessHome() {
    const char* home = GetWirelessUserDirectory();
    return home ? home : kestros::root::path("/var/wireless").string();
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string printable(std::string text) {
    makePrintable(text);
    return text;
}

// Creates the marker without following a link planted at its name; a stale marker (a snapshot
// that did not finish) is replaced.
int createMarker() {
    std::string path = markerPath();
    makeDirectory(kestros::root::path("/tmp").string(), 0755, true);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
        ::unlink(path.c_str());
    }
    return -1;
}

// A "latest" link of the new snapshot replaces the one of the last snapshot instead of being
// moved in under a new name beside it. Only links are replaced, never files.
void replaceLinks(const std::string& from, const std::string& to) {
    std::vector<std::string> names;
    listDirectory(from, names);
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        struct stat source, target;
        std::string existing = joinPath(to, name);
        if (::lstat(joinPath(from, name).c_str(), &source) == 0 && S_ISLNK(source.st_mode) &&
            ::lstat(existing.c_str(), &target) == 0 && S_ISLNK(target.st_mode)) {
            ::unlink(existing.c_str());
        }
    }
}

bool makeLink(const std::string& linkPath, const std::string& target) {
    ::unlink(linkPath.c_str());
    return ::symlink(target.c_str(), linkPath.c_str()) == 0;
}
}  // namespace

boost::signals2::signal<void(uint32_t)>& signalStrengthVerbosityChanged() {
    static boost::signals2::signal<void(uint32_t)> signal;
    return signal;
}

TraceConfiguration makeDefaultTraceConfiguration() {
    // Built once per wireless home; kept for the life of the process.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<std::string[]>> folders;
    std::lock_guard<std::mutex> lock(mutex);
    std::string home = wirelessHome();
    auto& texts = folders[home];
    if (!texts) {
        texts.reset(new std::string[4]);
        texts[0] = home + "/Library/Logs/";
        texts[1] = home + "/Library/Logs/FonikaTraceScratch/";
        texts[2] = home + "/Library/Logs/Faultwell/Baseband/";
        texts[3] = home + "/Library/Logs/FonikaTrace/";
    }
    TraceConfiguration config;
    config.logsFolder = texts[0].c_str();
    config.scratchFolder = texts[1].c_str();
    config.basebandCrashFolder = texts[2].c_str();
    config.traceWorkspace = texts[3].c_str();
    return config;
}

const char* TraceModuleExtreme::getStateName(State state) {
    static const char* const kNames[] = {"Idle",         "Starting",         "Stopping",        "Snapshotting",
                                         "EnteringLowPower", "ExitingLowPower", "Setting Property"};
    QRM_ASSERT(static_cast<unsigned>(state) < sizeof(kNames) / sizeof(kNames[0]));
    return kNames[state];
}

TraceModuleExtreme::TraceModuleExtreme()
    : fku::concurrency::Monitor("TraceModuleExtreme"),
      writer_(std::make_unique<TraceFileWriter>()),
      dpc_(std::make_unique<ATQDPCQueue>("TraceModuleExtreme callbacks")),
      verbosity_(kVerbosityKey, 0, true),
      alive_(std::make_shared<int>(0)) {
    for (unsigned kind : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u}) {
        traceNames_[getTraceName(static_cast<TraceType>(kind))] = static_cast<TraceType>(kind);
    }
    signalStrengthVerbosityChanged()(verbosity_.get());
}

TraceModuleExtreme::~TraceModuleExtreme() {
    // Blocks still queued find the module gone instead of touching a dead object; one that is
    // running now is waited for.
    alive_.reset();
    if (!getMonitorQueue()->isCurrent()) getMonitorQueue()->sync([] {});
    traces_.clear();
    settings_.reset();
    dpc_->stop();
    dpc_.reset();
    writer_.reset();
    if (markerFd_ >= 0) closeFile(markerFd_);
}

bool TraceModuleExtreme::init(const TraceConfiguration& config) {
    config_ = config;
    logsFolder_ = config.logsFolder ? config.logsFolder : "";
    scratchFolder_ = config.scratchFolder ? config.scratchFolder : "";
    basebandCrashFolder_ = config.basebandCrashFolder ? config.basebandCrashFolder : "";
    traceWorkspace_ = config.traceWorkspace ? config.traceWorkspace : "";
    settings_ = PersistentPropertyTraceSettings::create();
    removeFile(markerPath());
    return true;
}

void TraceModuleExtreme::addTrace(TraceType type, Trace* trace) {
    trace->setSettings(settings_.get());
    traces_[type].reset(trace);
}

Trace* TraceModuleExtreme::trace(TraceType type) const {
    auto it = traces_.find(type);
    return it == traces_.end() ? nullptr : it->second.get();
}

bool TraceModuleExtreme::hasTrace(const std::string& traceName) const {
    auto it = traceNames_.find(traceName);
    return it != traceNames_.end() && trace(it->second) != nullptr;
}

void TraceModuleExtreme::setState(State state) {
    traceLog("Module: changes state from %s to %s\n", getStateName(state_), getStateName(state));
    state_ = state;
}

void TraceModuleExtreme::scheduleWork(State newState, WorkCallbackPtr callback, std::function<void()> work) {
    // One request: re-queued on the group's next empty moment until the module is Idle.
    struct Attempt : std::enable_shared_from_this<Attempt> {
        TraceModuleExtreme* module;
        std::weak_ptr<int> alive;
        State state;
        WorkCallbackPtr callback;
        std::function<void()> work;
        void queue() {
            auto self = shared_from_this();
            module->workGroup_.notify(module->getMonitorQueue(), [self] { self->run(); });
        }
        void run() {
            if (alive.expired()) return;
            if (module->state_ != kStateIdle) {
                traceLog("Module: waiting for state change from %s to %s\n", getStateName(module->state_),
                         getStateName(kStateIdle));
                queue();
                return;
            }
            module->setState(state);
            module->workGroup_.enter();
            work();
            TraceModuleExtreme* m = module;
            std::weak_ptr<int> a = alive;
            WorkCallbackPtr cb = callback;
            m->workGroup_.notify(m->getMonitorQueue(), [m, a, cb] {
                if (a.expired()) return;
                m->setState(kStateIdle);
                if (cb) m->dpc_->post([cb] { cb->run(); });
            });
            m->workGroup_.leave();
        }
    };
    auto attempt = std::make_shared<Attempt>();
    attempt->module = this;
    attempt->alive = alive_;
    attempt->state = newState;
    attempt->callback = std::move(callback);
    attempt->work = std::move(work);
    attempt->queue();
}

void TraceModuleExtreme::start(WorkCallbackPtr callback) {
    scheduleWork(kStateStarting, std::move(callback), [this] {
        prepareExternalUSBTracing();
        workStart(workGroup_);
    });
}

void TraceModuleExtreme::stop(WorkCallbackPtr callback) {
    scheduleWork(kStateStopping, std::move(callback), [this] { workStop(); });
}

void TraceModuleExtreme::enterLowPower(WorkCallbackPtr callback) {
    scheduleWork(kStateEnteringLowPower, std::move(callback), [this] { workEnterLowPower(); });
}

void TraceModuleExtreme::exitLowPower(WorkCallbackPtr callback) {
    scheduleWork(kStateExitingLowPower, std::move(callback), [this] { workExitLowPower(workGroup_); });
}

void TraceModuleExtreme::snapshot(WorkCallbackPtr callback, const std::string& reason, bool restart, bool resetting,
                                  const std::string& date) {
    traceLog("%s isResetting %u\n", "snapshot", unsigned{resetting});
    scheduleWork(kStateSnapshotting, std::move(callback),
                 [this, reason, restart, resetting, date] { workSnapshot(reason, restart, resetting, date); });
}

bool TraceModuleExtreme::setProperty(const std::string& traceName, const std::string& key, const std::string& value,
                                     bool wait) {
    if (wait && getMonitorQueue()->isCurrent()) {
        traceLog("setProperty of '%s' from the module's own queue would never return\n", traceName.c_str());
        return false;
    }
    auto result = std::make_shared<bool>(false);
    kestros::dispatch::Group done;
    done.enter();
    auto callback = std::make_shared<DerivedWorkCallback<TraceModuleExtreme>>(this, &TraceModuleExtreme::noop, 0);
    scheduleWork(kStateSettingProperty, callback, [this, traceName, key, value, result, done]() mutable {
        *result = workSetProperty(traceName, key, value);
        done.leave();
    });
    if (!wait) return false;
    if (!done.wait(kSetPropertyTimeout)) {
        traceLog("Timed out setting property of '%s', key '%s'\n", traceName.c_str(), key.c_str());
        return false;
    }
    return *result;
}

bool TraceModuleExtreme::getProperty(const std::string& traceName, const std::string& key, std::string& value) {
    auto it = traceNames_.find(traceName);
    if (it != traceNames_.end()) {
        if (Trace* t = trace(it->second)) {
            if (!t->getProperty(key, value)) return false;
            traceLog("Get property of '%s', key '%s', value '%s'\n", traceName.c_str(), key.c_str(),
                     printable(value).c_str());
            return true;
        }
    }
    if (traceName == kVigilor && key == "enabled") {
        int32_t stored = 0;
        settings_->getInt(traceName + "::fEnabled", stored);
        value = std::to_string(stored);
        return true;
    }
    if (traceName == kSignalStrength && key == kVerbosity) {
        value = std::to_string(verbosity_.get());
        return true;
    }
    traceLog("Unrecognized trace %s or property %s\n", traceName.c_str(), key.c_str());
    return false;
}

bool TraceModuleExtreme::workSetProperty(const std::string& traceName, const std::string& key,
                                         const std::string& value) {
    traceLog("Work Setting property of '%s', key '%s', value '%s'\n", traceName.c_str(), key.c_str(),
             printable(value).c_str());
    auto it = traceNames_.find(traceName);
    if (it != traceNames_.end()) {
        if (Trace* t = trace(it->second)) return t->setProperty(key, value);
    }
    if (traceName == kVigilor && key == "enabled") {
        settings_->setInt(traceName + "::fEnabled", value == "true" ? 1 : 0);
        return true;
    }
    if (traceName == kSignalStrength && key == kVerbosity) {
        if (value.find('-') != std::string::npos) return false;
        uint32_t parsed = 0;
        if (!value.empty()) {
            errno = 0;
            char* end = nullptr;
            unsigned long long n = strtoull(value.c_str(), &end, 10);
            if (errno != 0 || *end != '\0' || n > UINT32_MAX) return false;
            parsed = static_cast<uint32_t>(n);
        }
        verbosity_.set(parsed);
        signalStrengthVerbosityChanged()(parsed);
        return true;
    }
    traceLog("Unrecognized trace %s or property %s\n", traceName.c_str(), key.c_str());
    return false;
}

void TraceModuleExtreme::workStart(kestros::dispatch::Group& group) {
    traceLog("Work Start\n");
    traceLog("Starting\n");
    for (auto& [type, t] : traces_) t->start(group);
}

void TraceModuleExtreme::workStop() {
    traceLog("Work Stop\n");
    traceLog("Stopping\n");
    for (auto& [type, t] : traces_) t->stop(true);
}

void TraceModuleExtreme::workEnterLowPower() {
    traceLog("Work Enter Low Power\n");
    for (auto& [type, t] : traces_) t->enterLowPower();
}

void TraceModuleExtreme::workExitLowPower(kestros::dispatch::Group& group) {
    traceLog("Work Exit Low Power\n");
    for (auto& [type, t] : traces_) t->exitLowPower(group);
}

void TraceModuleExtreme::snapshotInternalPrepare(bool resetting) {
    traceLog("%s isResetting %u\n", "snapshotInternalPrepare", unsigned{resetting});
    resetting_ = resetting;
    if (markerFd_ >= 0) closeFile(markerFd_);
    markerFd_ = createMarker();
    // Left-overs of an interrupted snapshot go to the wireless user's crash folder, not to a
    // folder every user can read.
    if (isDirectory(traceWorkspace_)) {
        makeDirectory(basebandCrashFolder_, 0755, true);
        if (moveDirectoryContents(traceWorkspace_, basebandCrashFolder_)) {
            traceLog("Copied workspace into %s\n", basebandCrashFolder_.c_str());
        }
    }
    makeDirectory(traceWorkspace_, 0755, true);
}

void TraceModuleExtreme::workSnapshot(const std::string& reason, bool restart, bool resetting,
                                      const std::string& date) {
    traceLog("Work Snapshot\n");
    snapshotInternalPrepare(resetting);

    SnapshotInfo info;
    if (date.empty() || !info.date.parse(date.c_str(), "%04u-%02u-%02u-%02u-%02u-%02u")) {
        // A date that does not parse is taken as now.
        info.date.setNow();
    }
    snapshotBaseName_ = info.date.name();
    std::string logsBase = logsFolder_ + snapshotBaseName_;
    traceLog("Saving log files as %s-*\n", logsBase.c_str());
    kestros::log::syslog(kestros::log::kNotice, "Saving log files as %s-*", logsBase.c_str());
    info.date.setPath(traceWorkspace_);
    traceLog("Saving traces to %s-*\n", info.date.path.c_str());
    info.reason = reason;
    info.resetting = resetting;

    TVNHelperRef helper;
    if (IsInternalBuild() || IsCarrierBuild() || IsVendorBuild()) {
        helper = getRootHelper();
        if (helper) {
            TVNHelperSyslogCapture(helper, (info.date.path + "-syslogpre").c_str());
        } else {
            traceLog("Could not create root helper for syslog capture\n");
        }
    }
    for (auto& [type, t] : traces_) {
        if (type == kTraceTypeZTLCoreDump && !resetting) {
            traceLog("Got snapshot for coredump, fIsResetting %u, ignore\n", unsigned{resetting});
            continue;
        }
        t->snapshot(info);
    }
    if (helper) {
        TVNHelperSyslogCapture(helper, (info.date.path + "-syslogpost").c_str());
        helper.reset();
    }
    snapshotInternalFinish(restart);
}

void TraceModuleExtreme::snapshotInternalFinish(bool restart) {
    if (!makeDirectory(logsFolder_, 0755, true)) {
        kestros::log::syslog(kestros::log::kErr, "Creating a snapshot folder (%s) has failed!", logsFolder_.c_str());
        traceLog("Creating a snapshot folder (%s) has failed!\n", logsFolder_.c_str());
    } else {
        int lock = lockFolder(logsFolder_, lockRetries_);
        if (lock >= 0) {
            replaceLinks(traceWorkspace_, logsFolder_);
            if (!moveDirectoryContents(traceWorkspace_, logsFolder_)) {
                kestros::log::syslog(kestros::log::kErr,
                                     "Moving the workspace folder (%s) to snapshot folder (%s) has failed!",
                                     traceWorkspace_.c_str(), logsFolder_.c_str());
                traceLog("Moving the workspace folder (%s) to snapshot folder (%s) has failed!\n",
                         traceWorkspace_.c_str(), logsFolder_.c_str());
            }
            unlockFolder(logsFolder_, lock);
        }
    }
    if (markerFd_ >= 0) {
        closeFile(markerFd_);
        markerFd_ = -1;
    }
    removeFile(markerPath());
    copyOmadmLogs();
    if (restart) {
        kestros::dispatch::Group group;
        traceLog("Starting\n");
        for (auto& [type, t] : traces_) t->start(group);
    }
    resetting_ = true;
}

void TraceModuleExtreme::copyOmadmLogs() {
    std::string source = wirelessHome() + "/Library/Logs/omadm/";
    std::vector<std::string> files;
    DIR* dir = ::opendir(source.c_str());
    if (!dir) {
        if (errno != ENOENT) {
            int error = errno;
            traceLog("Failed to scandir() when copying OMADM log files with error: %d:%s\n", error,
                     strerror(error));
        }
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("omadm", 0) != 0) continue;
        struct stat st;
        if (::lstat((source + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back(name);
    }
    ::closedir(dir);
    if (files.empty()) return;
    std::sort(files.begin(), files.end());

    std::string destination = joinPath(logsFolder_, "omadm/");
    if (!makeDirectory(destination, 0755, true)) {
        kestros::log::syslog(kestros::log::kErr, "Creating a (%s) folder has failed!", destination.c_str());
        traceLog("Creating a (%s) folder has failed!\n", destination.c_str());
        return;
    }
    int lock = lockFolder(destination, lockRetries_);
    if (lock < 0) return;
    // With the logs folder as the snapshot folder the copies would land on their own sources
    // (and truncate them): then the files are already where they belong.
    struct stat from, to;
    bool samePlace = ::stat(source.c_str(), &from) == 0 && ::stat(destination.c_str(), &to) == 0 &&
                     from.st_dev == to.st_dev && from.st_ino == to.st_ino;
    bool all = true;
    for (const std::string& name : files) {
        if (samePlace) break;
        if (!copyFile(source + name, destination + name)) {
            all = false;
            break;
        }
    }
    if (all) {
        std::string link = destination + "latest-omadm-log.txt";
        if (!makeLink(link, files.back())) {
            traceLog("Error in creating symlink from %s to %s\n", files.back().c_str(), link.c_str());
        }
    }
    unlockFolder(destination, lock);
}

bool TraceModuleExtreme::prepareExternalUSBTracing() {
    if (!getProductCapabilities().fSupportsExternalUsbTracing) return false;
    int32_t stored = 0;
    if (settings_->getInt("fExternalUSBTracing", stored)) {
        externalUSBTracing_ = stored != 0;
        traceLog("Found the property kExternalUSBTracing %u\n", unsigned{externalUSBTracing_});
        if (!externalUSBTracing_) return false;
        // Powering the bus for the external tracer has no effect on this device.
        traceLog("Start the VBUS for external tracing\n");
        return true;
    }
    traceLog("Not Found the property kExternalUSBTracing\n");
    settings_->setInt("fExternalUSBTracing", externalUSBTracing_ ? 1 : 0);
    return false;
}

void TraceModuleExtreme::captureXlog() { traceLog("Capturing Xlog\n"); }

void TraceModuleExtreme::dumpState(const std::string& reason) {
    if (QRMRadioModule* radio = getRadioModule()) radio->dumpState(reason);
    AlternateCallList::instance()->dumpState();
    for (auto& [type, t] : traces_) t->dumpState();
}

void TraceModuleExtreme::handleNotification(NotificationType type, int, int, void*) {
    std::weak_ptr<int> alive = alive_;
    execute([this, alive, type] {
        if (alive.expired()) return;
        for (auto& [kind, t] : traces_) {
            switch (type) {
                case kEventRadioOff:
                    t->radioOff();
                    break;
                case kEventRadioOn:
                    t->radioPowerChanged(true);
                    break;
                case kEventRfDisabled:
                    t->radioPowerChanged(false);
                    break;
                default:
                    break;
            }
        }
    });
}

// ---- the variant without a baseband ---------------------------------------------------------

std::unique_ptr<TraceModuleExtremeNoBB> TraceModuleExtremeNoBB::create(const TraceConfiguration& config) {
    auto module = std::make_unique<TraceModuleExtremeNoBB>();
    if (!module->init(config)) return nullptr;
    return module;
}

TraceModuleExtremeNoBB::~TraceModuleExtremeNoBB() = default;

bool TraceModuleExtremeNoBB::init(const TraceConfiguration& config) {
    if (!TraceModuleExtreme::init(config)) return false;
    bool keep = false;
    {
        QRMLockGuard guard(QRMPersistentProperties::lock());
        std::string value;
        keep = QRMPersistentProperties::instance().get("TraceModuleExtreme::QRMLog:KeepScratchLogs", value) &&
               value == "true";
    }
    handleScratchAtStart(keep);
    for (TraceType type : {kTraceTypeQRMLog, kTraceTypeTelephonyLog}) {
        Trace* t = createTrace(type, &configuration(), this);
        QRM_ASSERT(t);
        addTrace(type, t);
    }
    return true;
}

void TraceModuleExtremeNoBB::handleScratchAtStart(bool keep) {
    const std::string& scratch = scratchFolder();
    if (IsInternalBuild() || IsCarrierBuild() || IsVendorBuild()) {
        const char* suffix = nullptr;
        if (!wasShutdownMarkerAbsent()) {
            suffix = "-uncleanshutdown.fnk";
        } else if (keep) {
            suffix = "-scratch.fnk";
        }
        if (suffix) {
            TraceDate now;
            now.setNow();
            std::string target = basebandCrashFolder() + now.name() + suffix;
            makeDirectory(basebandCrashFolder(), 0755, true);
            if (isDirectory(scratch) && renameFile(scratch, target)) {
                traceLog("Backing up scratch contents to %s\n", target.c_str());
                makeDirectory(scratch, 0755, true);
                return;
            }
        }
    }
    if (!removeDirectoryTree(scratch) && isDirectory(scratch)) traceLog("Failed to remove scratch contents\n");
    makeDirectory(scratch, 0755, true);
}
