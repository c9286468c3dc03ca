#pragma once
// The least of the radio stack's text log that the daemon core needs before that log is built:
// messages formatted into lines and, while global logging is on, written to the global log files.
// The switch starts from the persistent property "QRMLog::fWriteGlobalLogs".
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Telvane/Source/Logging/QRMLogWriter.h"

class GlobalLogFile;

class QRMTextLog : public QRMLogSink {
public:
    // Pending text beyond this is dropped (oldest first kept) so a stuck file cannot grow memory.
    static constexpr size_t kMaxPendingBytes = 1024 * 1024;

    static std::shared_ptr<QRMTextLog> instance();

    // file: the sink used while global logging is on (the process-wide one when null).
    explicit QRMTextLog(GlobalLogFile* file = nullptr);

    void formatLine(const fku::LogMessage& message) override;
    void sync() override;

    bool isGlobalLoggingEnabled() const;
    // Turning it on opens a new global log file; persist stores the switch for the next start.
    void setGlobalLogging(bool enabled, bool persist);

    // One line as the text log prints it ("12.345 [I] name: text\n").
    static std::string formatText(const fku::LogMessage& message, int64_t startMonotonicNanoseconds);

private:
    // The persisted switch at creation: on, writing into the file the process has open (a new one
    // only when none is).
    void resumeGlobalLogging();
    GlobalLogFile& file() const;
    void writePendingLocked();

    GlobalLogFile* file_;
    mutable std::mutex m_;
    int64_t startNanoseconds_;
    bool globalLogging_ = false;
    std::string pending_;
};
