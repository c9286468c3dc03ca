#include "QRM/TraceModuleExtreme/QRMLogTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "QRM/Source/Common/FileLogWriter.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/TraceModuleExtreme/QRMTraceFileCollection.h"
#include "QRM/TraceModuleExtreme/TraceFileUtilities.h"
#include "QRM/TraceModuleExtreme/TraceLogging.h"
#include "QRM/TraceModuleExtreme/TraceModuleExtreme.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace {

struct Hooks {
    std::mutex mutex;
    TracePreferenceReader preferences;
    TraceNetworkExtensionLogSettings networkExtension;
};

Hooks& hooks() {
    static Hooks* h = [] {
        auto* created = new Hooks;
        kestros::registerSingletonReset([created] {
            std::lock_guard<std::mutex> lock(created->mutex);
            created->preferences = nullptr;
            created->networkExtension = nullptr;
        });
        return created;
    }();
    return *h;
}

const char* text(bool value) { return value ? "true" : "false"; }

// Every line of the preference read goes to the system log at notice level.
bool readBoolPreference(const std::string& domain, const std::string& key) {
    TracePreferenceReader reader;
    {
        std::lock_guard<std::mutex> lock(hooks().mutex);
        reader = hooks().preferences;
    }
    bool result = false;
    if (reader) {
        result = reader(domain, key).value_or(false);
    } else {
        TVNHelperRef helper = getMobileHelper();
        if (!helper) {
            kestros::log::syslog(kestros::log::kNotice, "QRMLogTrace: Error creating MobileHelper");
            return false;
        }
        std::optional<kestros::plist::Value> value;
        TVNHelperResult rc = TVNHelperCopyPreferenceValue(helper, domain.c_str(), key.c_str(), &value);
        if (!rc.ok()) {
            kestros::log::syslog(kestros::log::kNotice, "QRMLogTrace: Error reading appID: '%s', key: '%s'. Error: %d",
                                 domain.c_str(), key.c_str(), rc.code);
            return false;
        }
        if (value && !value->isNull()) {
            if (value->isBool()) {
                result = value->boolValue();
            } else if (value->isNumber()) {
                result = value->asInt64() != 0;
            } else {
                kestros::log::syslog(kestros::log::kNotice, "QRMLogTrace: Wrong value type appID: '%s', key: '%s', type: %s",
                                     domain.c_str(), key.c_str(), describe(*value).c_str());
                result = false;
            }
        }
    }
    kestros::log::syslog(kestros::log::kNotice, "QRMLogTrace: appID: '%s', key: '%s', value: %s", domain.c_str(),
                         key.c_str(), text(result));
    return result;
}

// The snapshot's log file. Unlike the shared file log writer it takes the whole path (that one
// keeps only the first 95 characters, which would silently name another file) and never
// follows a link planted at the name.
class SnapshotFileWriter final : public LogWriter {
public:
    ~SnapshotFileWriter() override { close(); }
    void setFolder(const std::string&) override {}
    int countLogs() override { return 0; }
    bool open(const char* name) override {
        close();
        if (!name || !*name || strnlen(name, PATH_MAX) >= PATH_MAX) return false;
        int fd = openFile(name, O_WRONLY | O_CREAT | O_TRUNC, 0, 0644);
        if (fd < 0) return false;
        file_ = ::fdopen(fd, "wb");
        if (!file_) ::close(fd);
        return file_ != nullptr;
    }
    void close() override {
        if (file_) ::fclose(file_);
        file_ = nullptr;
    }
    void print(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        if (!file_) return;
        va_list args;
        va_start(args, format);
        vfprintf(file_, format, args);
        va_end(args);
    }
    void appendToLast(const char*, ...) override {}
    void write(const void* data, size_t length) override {
        if (file_ && length) fwrite(data, 1, length, file_);
    }
    void makeUniqueName(char* buffer, size_t size) override {
        if (size) buffer[0] = '\0';
    }

private:
    FILE* file_ = nullptr;
};

std::string readProperty(const char* key) {
    QRMLockGuard guard(QRMPersistentProperties::lock());
    std::string value;
    if (!QRMPersistentProperties::instance().get(key, value)) return {};
    return value;
}

}  // namespace

void setTracePreferenceReader(TracePreferenceReader reader) {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hooks().preferences = std::move(reader);
}

void setTraceNetworkExtensionLogSettings(TraceNetworkExtensionLogSettings settings) {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hooks().networkExtension = std::move(settings);
}

std::string QRMLogTrace::utcOffsetText(int offsetMinutes) {
    // Whole hours only: the minutes of an offset such as +05:30 are dropped.
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%+05d", offsetMinutes / 60 * 100);
    return buffer;
}

QRMLogTrace::QRMLogTrace() = default;

QRMLogTrace::~QRMLogTrace() {
    if (log_) log_->setHistory(nullptr, false);
    QRMLockGuard guard(collectionMutex_);
    collection_.reset();
}

std::string QRMLogTrace::historyText(int32_t history) {
    if (history == -1) return "Normal";
    if (history == 0) return "Infinite";
    uint32_t files = static_cast<uint32_t>(history);
    char buffer[32];
    if (files < 16) {
        snprintf(buffer, sizeof buffer, "%u%s", files * 64, "KB");
    } else {
        snprintf(buffer, sizeof buffer, "%u%s", files / 16, "MB");
    }
    return buffer;
}

int32_t QRMLogTrace::defaultHistory() const { return IsInternalBuild() || IsCarrierBuild() ? 512 : -1; }

bool QRMLogTrace::init(TraceType type, const TraceConfiguration* config, TraceModuleExtreme* module) {
    Trace::init(type, config, module);
    log_ = config && config->log ? config->log : &QRMLog::instance();

    bool enabled = IsInternalBuild() || IsCarrierBuild();
    loadBoolSetting("fEnabled", enabled);
    int32_t history = defaultHistory();
    loadIntSetting("fHistory", history);

    std::string domain = kDefaultDomain;
    std::string uiKey = kDefaultUIKey;
    std::string enableKey = kDefaultEnableKey;
    struct Override {
        const char* property;
        std::string* value;
    };
    for (const Override& o : {Override{"QRMLogTrace::AppIDKey", &domain}, Override{"QRMLogTrace::UILoggingKey", &uiKey},
                              Override{"QRMLogTrace::EnableTelephonyLoggingKey", &enableKey}}) {
        std::string stored = readProperty(o.property);
        if (stored.empty()) continue;
        *o.value = stored;
        kestros::log::syslog(kestros::log::kNotice, "%s: %s", o.property, stored.c_str());
    }

    bool ui = readBoolPreference(domain, uiKey);
    bool tel = readBoolPreference(domain, enableKey);
    bool storedEnabled = enabled;
    enabled = (enabled || ui) ? true : tel;
    if ((storedEnabled || ui || tel) && history == -1) history = 512;

    kestros::dispatch::Queue::global()->async([enabled] { handleLoggingProfile(enabled); });
    kestros::log::syslog(kestros::log::kNotice,
                         "QRMLogTrace: telephonyUILogging: %s, telephonyEnableLogging: %s, fEnabled: %s, history: %d",
                         text(ui), text(tel), text(enabled), history);

    QRMLockGuard guard(mutex_);
    enabled_ = enabled;
    history_ = history;
    log_->setLogEnabled(enabled_);
    applyHistoryLocked();
    return true;
}

void QRMLogTrace::createCollectionLocked() {
    QRM_ASSERT(collectionMutex_.isLocked());
    // A history of 0 asked for no limit; the disk is not unlimited, so it gets the largest one.
    collectionLimit_ = history_ == 0 ? static_cast<uint32_t>(kMaxHistory) : static_cast<uint32_t>(history_);
    std::string folder = module()->scratchFolder() + "QRM.scratch";
    collection_ = QRMTraceFileCollection::create(module()->traceFileWriter(), folder, "-qrm.txt", collectionLimit_,
                                                 kFileSize, false);
}

void QRMLogTrace::applyHistoryLocked() {
    QRM_ASSERT((mutex_).isLocked());
    const char* name = getTraceName(type());
    if (history_ < -1 || history_ > kMaxHistory) {
        traceLog("%s: History %d invalid\n", name, history_);
        history_ = defaultHistory();
    }
    if (history_ == -1) {
        traceLog("%s: Disabling long history\n", name);
        mutex_.unlock();
        log_->setHistory(this, false);
        mutex_.lock();
        QRMLockGuard guard(collectionMutex_);
        collection_.reset();
        collectionLimit_ = 0;
        return;
    }
    {
        QRMLockGuard guard(collectionMutex_);
        if (collection_) {
            collectionLimit_ = history_ == 0 ? static_cast<uint32_t>(kMaxHistory) : static_cast<uint32_t>(history_);
            collection_->setFileLimit(collectionLimit_);
        } else if (enabled_) {
            createCollectionLocked();
        }
    }
    int32_t history = history_;
    mutex_.unlock();
    log_->setHistory(this, true);
    mutex_.lock();
    std::string size = history == 0 ? "0KB" : historyText(history);
    traceLog("%s: Long history set to %s\n", name, size.c_str());
}

void QRMLogTrace::handleLoggingProfile(bool enabled) {
    if (enabled) {
        QRMPersistentProperties::setByte(kVantleProperty, true);
    } else {
        bool was = false;
        if (!QRMPersistentProperties::getByte(kVantleProperty, was)) {
            kestros::log::syslog(kestros::log::kNotice,
                                 "QRMLogTrace: handleTelephonyLoggingProfileForVantle: We think logging should be "
                                 "disabled, but we did not enable it previously. Do nothing !!");
            return;
        }
        QRMLockGuard guard(QRMPersistentProperties::lock());
        QRMPersistentProperties::instance().erase(kVantleProperty);
    }
    bool viaHook = false;
    {
        std::lock_guard<std::mutex> lock(hooks().mutex);
        if (hooks().preferences) viaHook = true;  // tests stand in for the helper
        if (hooks().networkExtension) hooks().networkExtension(enabled, enabled ? 7 : 5);
    }
    if (!viaHook) {
        if (TVNHelperRef helper = getMobileHelper()) TVNHelperSetLoggingProfile(helper, enabled);
    }
    kestros::log::syslog(kestros::log::kNotice, "QRMLogTrace: handleTelephonyLoggingProfileForVantle: CXO+NE %s",
                         enabled ? "enabled" : "disabled");
}

bool QRMLogTrace::hasCollection() const {
    QRMLockGuard guard(const_cast<QRMLock&>(collectionMutex_));
    return collection_ != nullptr;
}

uint32_t QRMLogTrace::collectionFileLimit() const {
    QRMLockGuard guard(const_cast<QRMLock&>(collectionMutex_));
    return collection_ ? collectionLimit_ : 0;
}

std::string QRMLogTrace::lastLogPath() const {
    QRMLockGuard guard(const_cast<QRMLock&>(mutex_));
    return lastLogPath_;
}

void QRMLogTrace::dumpState() {
    traceLog("%s: History: %s\n", getTraceName(type()), historyText(history_).c_str());
}

bool QRMLogTrace::setProperty(const std::string& key, const std::string& value) {
    QRMLockGuard guard(mutex_);
    if (key == "comment") {
        addCommentLocked(value);
        return true;
    }
    if (key == "enabled") {
        enabled_ = value == "true";
        setBoolSetting("fEnabled", enabled_);
        QRMLockGuard collectionGuard(collectionMutex_);
        if (enabled_ && !collection_) {
            if (history_ != -1) {
                createCollectionLocked();
            } else {
                // Nothing reaches it while the log has no history sink.
                collectionLimit_ = static_cast<uint32_t>(history_);
                collection_ = QRMTraceFileCollection::create(module()->traceFileWriter(),
                                                             module()->scratchFolder() + "QRM.scratch", "-qrm.txt",
                                                             collectionLimit_, kFileSize, false);
            }
        } else if (!enabled_ && collection_) {
            collection_.reset();
            collectionLimit_ = 0;
        }
        log_->setLogEnabled(enabled_);
        return true;
    }
    if (key == "history") {
        errno = 0;
        long parsed = strtol(value.c_str(), nullptr, 10);
        if (errno == ERANGE || parsed > INT32_MAX || parsed < INT32_MIN) parsed = INT32_MAX;  // reported invalid
        history_ = static_cast<int32_t>(parsed);
        setIntSetting("fHistory", history_);
        applyHistoryLocked();
        return true;
    }
    if (key == "enableGlobalLogging") {
        mutex_.unlock();
        log_->setGlobalLogging(true, value == "true", 1);
        mutex_.lock();
        return true;
    }
    if (key == "KeepScratchLogs") {
        // A value the property store cannot hold as one line is refused, not stored.
        if (value.size() > kMaxSettingText || value.find_first_of("\r\n") != std::string::npos) return false;
        mutex_.unlock();
        setStringSetting("KeepScratchLogs", value);
        mutex_.lock();
        return true;
    }
    return false;
}

bool QRMLogTrace::getProperty(const std::string& key, std::string& value) {
    if (key == "enabled") {
        value = text(enabled_);
        return true;
    }
    if (key == "history") {
        value = std::to_string(history_);
        return true;
    }
    if (key == "enableGlobalLogging") {
        value = text(log_->isGlobalLogging());
        return true;
    }
    if (key == "KeepScratchLogs") return getStringSetting("KeepScratchLogs", value);
    return false;
}

void QRMLogTrace::append(const char* data, size_t length) {
    QRMLockGuard guard(mutex_);
    QRMLockGuard collectionGuard(collectionMutex_);
    if (!collection_ || !data) return;
    while (length > 0) {
        // A hand-over larger than one file is split across files.
        uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(length, kFileSize));
        if (collection_->freeSpace() < chunk) collection_->rotate(true);
        collection_->write(data, chunk);
        data += chunk;
        length -= chunk;
    }
}

void QRMLogTrace::dumpAssertion(const std::string&) {}

void QRMLogTrace::addCommentLocked(const std::string& comment) {
    QRM_ASSERT((mutex_).isLocked());
    int fd = lastLogPath_.empty() ? -1 : openFile(lastLogPath_, O_WRONLY | O_APPEND, 0, 0644);
    if (fd < 0) {
        std::string path = lastLogPath_;
        mutex_.unlock();
        traceLog("%s: Couldn't open %s for adding comment, file was probably sync'ed off\n", getTraceName(type()),
                 path.c_str());
        mutex_.lock();
    } else {
        char buffer[512];
        int n = snprintf(buffer, sizeof buffer, "User-requested log explanation: %s\n", comment.c_str());
        size_t length = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1);
        writeFully(fd, buffer, length, lastLogPath_);
        closeFile(fd);
    }
    lastLogPath_.clear();
}

void QRMLogTrace::writeHeader(LogWriter& writer, const SnapshotInfo& info) {
    const TraceDate& d = info.date;
    writer.print("Reason: %s\n", info.reason.c_str());
    writer.print("Date: %d/%d/%d %d:%02d:%02d %s\n", d.month, d.day, d.year, d.hour, d.minute, d.second,
                 utcOffsetText(getLocalDateTime().utcOffsetMinutes).c_str());
    std::string header = log_->globalLogHeader();
    writer.write(header.data(), header.size());
    QRMRadioModule* radio = getRadioModule();
    std::optional<kestros::plist::Value> info2 = radio ? radio->copyMobileEquipmentInfo() : std::nullopt;
    if (info2 && info2->isDictionary()) {
        std::string version = radio->getDeviceSoftwareVersion();
        if (auto meid = info2->getString("kFNKMobileEquipmentInfoMEID")) {
            writer.print("MEID: %s%s\n", meid->c_str(), version.c_str());
        }
        if (auto imei = info2->getString("kFNKMobileEquipmentInfoIMEI")) {
            writer.print("IMEI: %s%s\n", imei->c_str(), version.c_str());
        }
    } else {
        writer.print("%s", "<ERROR: Failed to retrieve Mobile Equipment Info>");
    }
    writer.print("Firmware-Version: %s\n", radio ? radio->getFirmwareVersion().c_str() : "");
    writer.print("\n");
}

void QRMLogTrace::snapshot(const SnapshotInfo& info) {
    std::string path;
    bool enabled;
    {
        QRMLockGuard guard(mutex_);
        lastLogPath_ = info.date.path + "-qrm.txt";
        path = lastLogPath_;
        enabled = enabled_;
    }
    SnapshotFileWriter writer;
    bool opened = false;
    if (!enabled) {
        // The state dump still runs below: a customer build's dump request must yield it.
        traceLog("QRM Logging is off\n");
    } else {
        traceLog("Writing QRM log to: %s\n", path.c_str());
        opened = writer.open(path.c_str());
    }
    if (!enabled) {
    } else if (!opened) {
        traceLog("Could not open log file, no file dumped to disk.\n");
    } else {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            traceLog("Could not find the last / in path name %s\n", path.c_str());
        } else if (slash + 1 == path.size()) {
            traceLog("Could not determine the file name as / is the last character in %s\n", path.c_str());
        } else {
            std::string link = path.substr(0, slash + 1) + "latest-qrm-log.txt";
            ::unlink(link.c_str());
            if (::symlink(path.substr(slash + 1).c_str(), link.c_str()) != 0) {
                traceLog("Error in creating symlink from %s to %s\n", link.c_str(), path.c_str());
            }
        }
        writeHeader(writer, info);
    }
    module()->dumpState(info.reason);
    if (opened) {
        // The state dump's lines reach the log through the log server; let them land first.
        log_->sync();
        log_->dumpTo(writer);
    }
    writer.close();
    // The snapshot's finish moves the file into the logs folder: a comment goes there.
    QRMLockGuard guard(mutex_);
    if (!lastLogPath_.empty()) lastLogPath_ = module()->logsFolder() + lastPathComponent(lastLogPath_);
}

void QRMLogTrace::dump(LogWriter& writer) {
    QRMLockGuard guard(mutex_);
    QRMLockGuard collectionGuard(collectionMutex_);
    if (!collection_) return;
    std::string folder = module()->scratchFolder() + "QRM.snapshot/";
    removeDirectoryTree(folder);
    bool ok = collection_->snapshot(folder);
    mutex_.unlock();
    if (ok) ok = collection_->collectSnapshot(folder, "", "snapshot");
    collectionMutex_.unlock();
    int fd = openFile(folder + "snapshot", O_RDONLY, 1, 0);
    if (fd >= 0) {
        std::unique_ptr<char[]> block(new (std::nothrow) char[8192]);
        while (block) {
            ssize_t n = ::read(fd, block.get(), 8192);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // end, or a read error: stop copying
            writer.write(block.get(), static_cast<size_t>(n));
        }
        closeFile(fd);
        removeDirectoryTree(folder);
    }
    mutex_.lock();
    collectionMutex_.lock();
}
