#pragma once
// The radio stack's in-memory text log: the most recent 64 KiB of formatted text in a ring,
// passed on as it arrives to the debug console, the global log file (while global logging is on)
// and, in chunks of more than 4096 bytes, to the long-history sink. With both the log and global
// logging off there is no ring and every text is dropped.
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "Telvane/Source/Logging/QRMLogWriter.h"
#include "kestros/atq/ATQMutex.h"

class GlobalLogFile;
class LogWriter;
class QRMPolledIO;

// What the log needs of its long-history trace.
class QRMLogHistorySink {
public:
    virtual ~QRMLogHistorySink();
    // Called without the log lock, with a stable copy of the text.
    virtual void append(const char* data, size_t length) = 0;
    // Writes the whole long history into the writer's open file.
    virtual void dump(LogWriter& writer) = 0;
    virtual void dumpAssertion(const std::string& text) = 0;
};

namespace event::qrmlog {
inline EventLogger<bool> globalLoggingEnabled{"global_logging_enabled"};
inline EventLogger<bool> qrmLoggingEnabled{"qrm_logging_enabled"};
}  // namespace event::qrmlog

class QRMLog : public QRMLogSink {
public:
    static constexpr int32_t kSize = 0x10000;
    // A formatted write never takes more than this, so the oldest text of a wrap survives.
    static constexpr int32_t kMaxFormattedBytes = kSize - 64;
    static constexpr int32_t kHistoryThreshold = 4096;
    static constexpr uint32_t kGlobalLogSizeLimit = 33554432;
    static constexpr const char* kGlobalLogsProperty = "QRMLog::fWriteGlobalLogs";

    struct Options {
        // The file used while global logging is on; the process-wide one when null.
        GlobalLogFile* globalLogFile = nullptr;
        // Take the global-logs switch from the persistent property (on builds that allow it).
        bool restoreGlobalLogging = true;
    };

    // The process-wide log; created on first use, when it also becomes the log server's sink.
    static QRMLog& instance();
    static std::shared_ptr<QRMLog> shared();

    QRMLog();
    explicit QRMLog(Options options);
    ~QRMLog() override;
    QRMLog(const QRMLog&) = delete;
    QRMLog& operator=(const QRMLog&) = delete;

    // The printf-style interface of radio-stack code; formats end with their own line feed.
    virtual void log(QRMLogModule module, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void log(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void vlog(QRMLogModule module, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    virtual void vlog(const char* name, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    // One prefixed line per line of text.
    virtual void logText(QRMLogModule module, const std::string& text);

    void formatLine(const fku::LogMessage& message) override;
    void sync() override;

    // useValue false toggles. persist 1 stores the new state for the next start.
    void setGlobalLogging(bool useValue, bool value, int persist);
    bool isGlobalLogging() const;
    void setLogEnabled(bool enabled);
    bool isLogEnabled() const;
    // Takes ownership; null detaches (and deletes) the current device.
    void setPolledIO(QRMPolledIO* device);
    bool hasPolledIO() const;
    // The sink is not owned.
    void setHistory(QRMLogHistorySink* sink, bool enabled);
    void dumpTo(LogWriter& writer);
    static void dumpAssertion(const std::string& text);

    // Inspection for diagnostics and tests.
    bool hasBuffer() const;
    int32_t writePosition() const;
    int32_t fill() const;
    // The ring's text, oldest byte first (what a dump without history writes).
    std::string contents() const;

    // The header lines written at the top of each global log file.
    std::string globalLogHeader() const;

private:
    using Lock = std::unique_lock<kestros::atq::ATQMutex>;

    GlobalLogFile& globalFile() const;
    void updateBufferLocked();
    void writeHeaderLocked();
    void timeOfDayLocked();
    void formattedWriteLocked(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vformattedWriteLocked(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void appendLocked(const char* data, size_t length);
    void advanceLocked(int32_t n);
    void drainLocked(Lock& lock);
    void historyHandOffLocked(Lock& lock, int32_t threshold);
    // Copies the last n bytes before the write position into out.
    void copyTailLocked(int32_t n, std::string& out) const;

    mutable kestros::atq::ATQMutex lock_;
    std::unique_ptr<char[]> buffer_;
    const int32_t size_ = kSize;
    int32_t writePos_ = 0;  // always below size_
    int32_t fill_ = 0;
    std::unique_ptr<QRMPolledIO> device_;
    uint32_t startMilliseconds_;
    uint32_t startSeconds_;
    // Bytes written since the last drain / history hand-off, at most size_: counting instead of
    // comparing positions keeps a whole ring's worth of pending text from looking like none.
    int32_t undrained_ = 0;
    int32_t historyPending_ = 0;
    bool historyStarted_ = true;  // false while the history position is "none"
    bool logEnabled_ = false;
    bool globalLogs_ = false;
    QRMLogHistorySink* history_ = nullptr;
    bool historyEnabled_ = false;
    GlobalLogFile* globalLogFile_;
};
