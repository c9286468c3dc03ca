#pragma once
// Trace kind 7 ("QRMLog"): the radio-stack text log's long history on disk (rolling 64 KiB files
// in the scratch folder) and, on a snapshot, one log file with a header, the daemon's state dump,
// the log and its long history.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QRM/Source/Common/QRMLock.h"
#include "QRM/Source/Common/QRMLog.h"
#include "QRM/TraceModuleExtreme/TraceCommon.h"

class QRMTraceFileCollection;

// Reads a boolean preference (domain, key): the value, or nothing when it cannot be read.
// The default goes through the unprivileged helper.
using TracePreferenceReader = std::function<std::optional<bool>(const std::string& domain, const std::string& key)>;
void setTracePreferenceReader(TracePreferenceReader reader);
// The platform's network-extension log settings ("LogToFile", "LogLevel"); none on this
// platform unless installed.
using TraceNetworkExtensionLogSettings = std::function<void(bool logToFile, int logLevel)>;
void setTraceNetworkExtensionLogSettings(TraceNetworkExtensionLogSettings settings);

class QRMLogTrace : public DumpingTrace, public QRMLogHistorySink {
public:
    static constexpr int32_t kMaxHistory = 8192;
    static constexpr uint32_t kFileSize = 0x10000;
    static constexpr const char* kDefaultDomain = "com.quillon.telvane";
    static constexpr const char* kDefaultUIKey = "AllowTelephonyLoggingUI";
    static constexpr const char* kDefaultEnableKey = "EnableTelephonyLogging";
    static constexpr const char* kVantleProperty = "QRMLogTrace::LoggingWasEnabledForVantle";
    // Longest "KeepScratchLogs" text stored.
    static constexpr size_t kMaxSettingText = 256;

    QRMLogTrace();
    ~QRMLogTrace() override;

    bool init(TraceType type, const TraceConfiguration* config, TraceModuleExtreme* module) override;
    void snapshot(const SnapshotInfo& info) override;
    void dumpState() override;
    bool setProperty(const std::string& key, const std::string& value) override;
    bool getProperty(const std::string& key, std::string& value) override;

    // From the log, without its lock.
    void append(const char* data, size_t length) override;
    void dump(LogWriter& writer) override;
    void dumpAssertion(const std::string& text) override;

    // Inspection.
    bool isEnabled() const { return enabled_; }
    int32_t history() const { return history_; }
    bool hasCollection() const;
    // The collection's file limit (0 when there is none).
    uint32_t collectionFileLimit() const;
    std::string lastLogPath() const;
    QRMLog& log() const { return *log_; }

    // "Normal", "Infinite" or the size ("%u%s", KB below 16 files, MB from 16).
    static std::string historyText(int32_t history);
    // "+hhmm" or "-hhmm": sign and minutes kept for every offset (minutes east of UTC).
    static std::string utcOffsetText(int offsetMinutes);

private:
    int32_t defaultHistory() const;
    void applyHistoryLocked();
    void createCollectionLocked();
    void addCommentLocked(const std::string& comment);
    void writeHeader(LogWriter& writer, const SnapshotInfo& info);
    static void handleLoggingProfile(bool enabled);

    std::string lastLogPath_;
    std::unique_ptr<QRMTraceFileCollection> collection_;
    uint32_t collectionLimit_ = 0;
    bool enabled_ = false;
    int32_t history_ = 0;
    QRMLock collectionMutex_{""};
    QRMLog* log_ = nullptr;
};
