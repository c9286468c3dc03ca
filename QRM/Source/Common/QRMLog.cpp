/*
 * Formats log text into a ring under lock_ and passes the new bytes on before the writing call
 * returns. Printf-style calls and log-server messages both end in drainLocked, which feeds the
 * console device and the global file under the lock and hands larger chunks to the history sink
 * with the lock released. The two switches, log and global logging, share one ring, which
 * updateBufferLocked creates or frees after either changes. Methods ending in Locked need lock_
 * held; those that take the Lock itself may release it for a while, so state read before such a
 * call can be stale afterwards.
 */
#include "QRM/Source/Common/QRMLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "QRM/Source/Common/FileLogWriter.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMPolledIO.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Logging/GlobalLogFile.h"
#include "Telvane/Source/Utilities/FNKRootVersion.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

#ifndef TELVANE_BUILD_REVISION
// Has to be a string literal, because globalLogHeader joins it to its neighbours at compile time;
// a build that defines it passes quoted text.
#define TELVANE_BUILD_REVISION "local"
#endif
#ifndef TELVANE_BUILD_REASON
#define TELVANE_BUILD_REASON "developer build"
#endif

namespace {
constexpr const char kTruncated[] = " ... (truncated)\n";
// The array's size counts the terminating NUL, which must not enter the ring: 18 bytes less one
// gives 17.
constexpr int32_t kTruncatedBytes = sizeof kTruncated - 1;

std::mutex gInstanceMutex;
std::shared_ptr<QRMLog> gInstance;
std::once_flag gResetOnce;

// Read by the assertion dump without the log lock, which the failing thread may hold.
std::atomic<QRMLogHistorySink*> gHistorySink{nullptr};

int64_t wallSeconds() { return kestros::time::wallNanoseconds() / 1'000'000'000; }
}  // namespace

QRMLogHistorySink::~QRMLogHistorySink() = default;

// The reference does not keep the log alive. Code that must hold the log across a singleton reset
// keeps the pointer from shared() instead.
QRMLog& QRMLog::instance() { return *shared(); }

std::shared_ptr<QRMLog> QRMLog::shared() {
    // The reset callback is registered once per process, yet works for each later instance, since
    // it acts on whatever gInstance holds. After a reset the next shared() builds and installs a
    // new log.
    std::call_once(gResetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gInstanceMutex);
            gInstance.reset();
            gHistorySink = nullptr;
        });
    });
    std::shared_ptr<QRMLog> created;
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        if (gInstance) return gInstance;
        gInstance = std::make_shared<QRMLog>();
        created = gInstance;
    }
    // Runs after the mutex is released: a call back into shared() from here finds the instance
    // instead of blocking on a mutex that is not recursive.
    installQRMLogSink(created);
    return created;
}

QRMLog::QRMLog() : QRMLog(Options{}) {}

QRMLog::QRMLog(Options options)
    : startMilliseconds_(static_cast<uint32_t>(getMonotonicMilliseconds())),
      startSeconds_(static_cast<uint32_t>(getMonotonicSeconds())),
      globalLogFile_(options.globalLogFile) {
    bool persisted = false;
    // The stored switch counts only on these builds. getByte has to run first in the condition
    // because it fills persisted; a value that was not persisted leaves global logging off.
    if (options.restoreGlobalLogging && (IsInternalBuild() || IsCarrierBuild() || IsVendorBuild())) {
        globalLogs_ = QRMPersistentProperties::getByte(kGlobalLogsProperty, persisted) && persisted;
    }
    Lock lock(lock_);
    // The ring comes before the header, since the header's time-of-day line is written into the
    // ring and would be dropped without one.
    updateBufferLocked();
    if (globalLogs_) writeHeaderLocked();
}

QRMLog::~QRMLog() {
    QRMLogHistorySink* mine = history_;
    // Clears the shared pointer only while it still names this log's sink, so that destroying one
    // log does not disconnect a sink set through another.
    if (mine) gHistorySink.compare_exchange_strong(mine, nullptr);
}

GlobalLogFile& QRMLog::globalFile() const { return globalLogFile_ ? *globalLogFile_ : GlobalLogFile::shared(); }

// ---- writing into the ring ----------------------------------------------------------------

void QRMLog::advanceLocked(int32_t n) {
    writePos_ = (writePos_ + n) % size_;
    fill_ = std::min(size_, fill_ + n);
    undrained_ = std::min(size_, undrained_ + n);
    historyPending_ = std::min(size_, historyPending_ + n);
}

void QRMLog::appendLocked(const char* data, size_t length) {
    if (!buffer_ || length == 0) return;
    while (length > static_cast<size_t>(size_)) {
        data += size_;
        length -= size_;
    }
    auto n = static_cast<int32_t>(length);
    // Text that crosses the end is split: 10 bytes at position 65530 put 6 at the end and 4 at
    // offset 0. When it fits, the second copy has length zero.
    int32_t first = std::min(n, size_ - writePos_);
    std::memcpy(buffer_.get() + writePos_, data, first);
    std::memcpy(buffer_.get(), data + first, n - first);
    advanceLocked(n);
}

void QRMLog::formattedWriteLocked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vformattedWriteLocked(format, args);
    va_end(args);
}

void QRMLog::vformattedWriteLocked(const char* format, va_list args) {
    if (!buffer_) return;
    // Never format more than the limit in place, so that near the start of the ring the bytes
    // past the limit (the oldest text) are not overwritten by a line that will be cut anyway.
    int32_t limit = std::min(size_ - writePos_, kMaxFormattedBytes + 1);
    // A va_list can be read only once, and the line may have to be formatted a second time below.
    va_list again;
    va_copy(again, args);
    int full = vsnprintf(buffer_.get() + writePos_, static_cast<size_t>(limit), format, args);
    if (full < 0) {
        va_end(again);
        return;
    }
    // The limit includes room for the NUL, so only a result below it means the whole line fitted.
    // The NUL stays at the new write position, is not counted, and is overwritten by the next
    // write.
    if (full < limit) {
        va_end(again);
        advanceLocked(full);
        return;
    }
    // The line reaches the end of the ring (or is too long): format it aside and copy it in two
    // pieces, the second from offset 0.
    int32_t n = std::min(full, kMaxFormattedBytes);
    std::string line(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(line.data(), line.size(), format, again);
    va_end(again);
    // The mark replaces the last 17 of the 65472 bytes kept, so a cut line still ends in a line
    // feed and the next entry starts on its own line.
    if (full > n) std::memcpy(line.data() + n - kTruncatedBytes, kTruncated, kTruncatedBytes);
    appendLocked(line.data(), static_cast<size_t>(n));
}

void QRMLog::timeOfDayLocked() {
    // Unsigned 32-bit subtraction stays right when the millisecond clock passes 2^32: with a start
    // of 4294967000 and a reading of 204, the result is 500.
    uint32_t elapsed = static_cast<uint32_t>(getMonotonicMilliseconds()) - startMilliseconds_;
    // One clock reading supplies both parts, so seconds and microseconds belong to the same
    // instant: 1700000000123456 is printed as 1700000000.123456.
    int64_t wallMicros = kestros::time::wallNanoseconds() / 1000;
    int64_t seconds = wallMicros / 1'000'000;
    long tz = kestros::time::localTime(seconds).utcOffsetSeconds;
    formattedWriteLocked("%u.%03u misc: Time of day: %u.%06u (tz=%ld)\n", elapsed / 1000, elapsed % 1000,
                         static_cast<unsigned>(seconds), static_cast<unsigned>(wallMicros % 1'000'000), tz);
}

// ---- passing text on --------------------------------------------------------------------

void QRMLog::drainLocked(Lock& lock) {
    if (!buffer_) return;
    if (undrained_ > 0) {
        // With write position 4 and 10 bytes undrained, the start is 65530 and the pieces are 6
        // and 4 bytes. A full ring gives a start equal to the write position, which takes the else
        // branch and sends everything, oldest first.
        int32_t start = (writePos_ - undrained_ + size_) % size_;
        struct Piece {
            const char* data;
            int32_t length;
        } pieces[2] = {{buffer_.get() + start, 0}, {buffer_.get(), 0}};
        if (start < writePos_) {
            pieces[0].length = writePos_ - start;
        } else {
            pieces[0].length = size_ - start;
            pieces[1].length = writePos_;
        }
        for (const Piece& piece : pieces) {
            if (piece.length == 0) continue;
            if (device_) device_->write(piece.data, static_cast<size_t>(piece.length));
            if (globalLogs_) globalFile().write(piece.data, static_cast<size_t>(piece.length));
        }
        // Reset even if no device or file took the text, so one attached later receives only what
        // is written from then on.
        undrained_ = 0;
    }
    if (historyEnabled_) historyHandOffLocked(lock, kHistoryThreshold);
}

void QRMLog::copyTailLocked(int32_t n, std::string& out) const {
    out.resize(static_cast<size_t>(n));
    int32_t start = (writePos_ - n + size_) % size_;
    int32_t first = std::min(n, size_ - start);
    std::memcpy(out.data(), buffer_.get() + start, first);
    std::memcpy(out.data() + first, buffer_.get(), n - first);
}

void QRMLog::historyHandOffLocked(Lock& lock, int32_t threshold) {
    QRMLogHistorySink* sink = history_;
    // The comparison is strict: exactly 4096 pending bytes wait for more, while a threshold of 0
    // hands over whatever there is.
    if (!buffer_ || !sink || !historyStarted_ || historyPending_ <= threshold) return;
    std::string copy;
    // The copy and the cleared count come before the unlock, because other threads may overwrite
    // the ring or write new pending text while the sink runs.
    copyTailLocked(historyPending_, copy);
    historyPending_ = 0;
    lock.unlock();
    sink->append(copy.data(), copy.size());
    lock.lock();
}

// ---- buffer and global log ----------------------------------------------------------------

void QRMLog::updateBufferLocked() {
    if (logEnabled_ || globalLogs_) {
        // An existing ring keeps its text when the second switch goes on or one of two goes off.
        if (buffer_) return;
        buffer_.reset(new char[static_cast<size_t>(size_)]);
        writePos_ = fill_ = undrained_ = historyPending_ = 0;
        historyStarted_ = true;
        timeOfDayLocked();
    } else {
        buffer_.reset();
        writePos_ = fill_ = undrained_ = historyPending_ = 0;
        historyStarted_ = false;
    }
}

std::string QRMLog::globalLogHeader() const {
    int64_t now = wallSeconds();
    BootTime boot = getBootTime();
    // Holds only numbers and fixed text. Strings of unknown length are appended to header
    // directly, so the buffer's size cannot cut them.
    char numbers[256];
    std::string header;
    snprintf(numbers, sizeof numbers,
             "System time: %" PRId64 "\nQRM start time in System (sec): %u\nQRM start time (msec): %u\n", now,
             startSeconds_, startMilliseconds_);
    header += numbers;
    header += "Version: " + FNKGetRootVersionString() + "\n";
    header += "Build revision: " TELVANE_BUILD_REVISION "\n";
    header += "Build reason: " TELVANE_BUILD_REASON "\n";
    header += "OS-Version: " + getOSBuildVersion() + "\n";
    header += "Hardware-Model: " + getProductType() + "\n";
    snprintf(numbers, sizeof numbers, "Process-Info: pid=%d, system uptime=%" PRId64 " seconds\n",
             static_cast<int>(::getpid()), now - boot.seconds);
    header += numbers;
    header += "boot-args: " + getBootArgs() + "\n";
    return header;
}

void QRMLog::writeHeaderLocked() {
    GlobalLogFile& file = globalFile();
    file.openNextFile(kGlobalLogSizeLimit);
    std::string header = globalLogHeader();
    // The header goes straight to the file and never enters the ring; the time-of-day line below
    // goes into the ring and reaches the file with the next drain.
    file.write(header.data(), header.size());
    timeOfDayLocked();
}

// ---- public operations --------------------------------------------------------------------

void QRMLog::log(QRMLogModule module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(module, format, args);
    va_end(args);
}

void QRMLog::log(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(name, format, args);
    va_end(args);
}

void QRMLog::vlog(QRMLogModule module, const char* format, va_list args) {
    vlog(QRMLogModuleName(module), format, args);
}

void QRMLog::vlog(const char* name, const char* format, va_list args) {
    Lock lock(lock_);
    if (!buffer_) return;
    uint32_t elapsed = static_cast<uint32_t>(getMonotonicMilliseconds()) - startMilliseconds_;
    // Prefix and message are two writes under one lock, so no other thread's text falls between
    // them. A null name becomes empty because %s needs a valid string.
    formattedWriteLocked("%u.%03u %s: ", elapsed / 1000, elapsed % 1000, name ? name : "");
    vformattedWriteLocked(format, args);
    drainLocked(lock);
}

// Text is passed as an argument, so a percent sign in it is not read as a format. "a\nb" gives two
// lines and "a\n" just one. Each line takes the lock separately, so other entries may come between
// them.
void QRMLog::logText(QRMLogModule module, const std::string& text) {
    if (text.empty()) {
        log(module, "%s", "\n");
        return;
    }
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            log(module, "%s", (text.substr(begin) + "\n").c_str());
            return;
        }
        log(module, "%s", text.substr(begin, end + 1 - begin).c_str());
        begin = end + 1;
    }
}

void QRMLog::formatLine(const fku::LogMessage& message) {
    Lock lock(lock_);
    if (!buffer_) return;
    uint32_t elapsed = static_cast<uint32_t>(static_cast<uint64_t>(message.monotonicNanoseconds) / 1'000'000) -
                       startMilliseconds_;
    char letter = fku::levelLetter(message.level);
    if (!message.tag.empty()) {
        formattedWriteLocked("%u.%03u [%c|%s] %s: ", elapsed / 1000, elapsed % 1000, letter, message.tag.c_str(),
                             message.domain.c_str());
    } else {
        formattedWriteLocked("%u.%03u [%c] %s: ", elapsed / 1000, elapsed % 1000, letter, message.domain.c_str());
    }
    size_t textLength = message.text.size();
    // One trailing line feed is taken off and added back after the metadata, which keeps the entry
    // on one line: "up\n" with the item "x" becomes "up MD[[x]]\n".
    if (textLength > 0 && message.text.back() == '\n') --textLength;
    appendLocked(message.text.data(), textLength);
    for (const std::string& item : message.metadata) {
        appendLocked(" MD[[", 5);
        appendLocked(item.data(), item.size());
        appendLocked("]]", 2);
    }
    appendLocked("\n", 1);
    drainLocked(lock);
}

void QRMLog::sync() {
    Lock lock(lock_);
    // Draining first puts pending text into the file before it is synced.
    drainLocked(lock);
    if (globalLogs_) globalFile().sync();
}

void QRMLog::setGlobalLogging(bool useValue, bool value, int persist) {
    Lock lock(lock_);
    bool enabled = useValue ? value : !globalLogs_;
    // A request for the current state ends here: nothing is stored, no new file is opened and no
    // event fires.
    if (enabled == globalLogs_) return;
    globalLogs_ = enabled;
    updateBufferLocked();
    if (enabled) writeHeaderLocked();
    lock.unlock();
    // Both may log, and logging comes back here: neither runs under the log lock.
    if (persist == 1) QRMPersistentProperties::setByte(kGlobalLogsProperty, enabled);
    event::qrmlog::globalLoggingEnabled.fire(enabled);
    lock.lock();
}

bool QRMLog::isGlobalLogging() const {
    Lock lock(lock_);
    return globalLogs_;
}

void QRMLog::setLogEnabled(bool enabled) {
    bool changed;
    {
        Lock lock(lock_);
        changed = enabled != logEnabled_;
        logEnabled_ = enabled;
        updateBufferLocked();
    }
    if (changed) {
        // Fired from a queue, so handlers run neither under the log lock nor inside the caller's
        // stack.
        kestros::dispatch::Queue::global()->async([enabled] { event::qrmlog::qrmLoggingEnabled.fire(enabled); });
    }
}

bool QRMLog::isLogEnabled() const {
    Lock lock(lock_);
    return logEnabled_;
}

void QRMLog::setPolledIO(QRMPolledIO* device) {
    Lock lock(lock_);
    // Deletes the previous device under the lock, when no drain can be writing to it. Do not pass
    // the device already attached, as it would be deleted while still in use.
    device_.reset(device);
}

bool QRMLog::hasPolledIO() const {
    Lock lock(lock_);
    return device_ != nullptr;
}

void QRMLog::setHistory(QRMLogHistorySink* sink, bool enabled) {
    Lock lock(lock_);
    history_ = sink;
    historyEnabled_ = enabled;
    gHistorySink = sink;
    if (!enabled) {
        // Forgets the pending text, so that enabling the history again starts from that moment.
        historyStarted_ = false;
        historyPending_ = 0;
    } else if (!historyStarted_) {
        // Older text is not passed on: the history starts now.
        historyStarted_ = true;
        historyPending_ = 0;
    } else {
        drainLocked(lock);
    }
}

void QRMLog::dumpTo(LogWriter& writer) {
    Lock lock(lock_);
    if (!buffer_) return;
    if (historyEnabled_ && history_) {
        QRMLogHistorySink* sink = history_;
        // Hands over even a small remainder, so that the sink's dump includes the text logged up
        // to now. The dump then runs unlocked, which lets the sink log.
        historyHandOffLocked(lock, 0);
        lock.unlock();
        sink->dump(writer);
        lock.lock();
        return;
    }
    // A full count means the oldest byte is at the write position, so the ring is written in two
    // parts. Below that, the text still starts at offset 0.
    if (fill_ == size_) {
        int32_t start = writePos_ % size_;
        const char* oldest = buffer_.get() + start;
        int32_t length = size_ - start;
        // The terminator the last in-place formatting left behind is not text.
        if (length > 0 && *oldest == '\0') {
            ++oldest;
            --length;
        }
        writer.write(oldest, static_cast<size_t>(length));
        writer.write(buffer_.get(), static_cast<size_t>(writePos_));
    } else {
        writer.write(buffer_.get(), static_cast<size_t>(writePos_));
    }
}

void QRMLog::dumpAssertion(const std::string& text) {
    // Allocated and never freed, so that it remains usable while static objects are being
    // destroyed at exit.
    static std::mutex* assertionMutex = new std::mutex();  // "assertion dump syslog"
    std::lock_guard<std::mutex> lock(*assertionMutex);
    if (QRMLogHistorySink* sink = gHistorySink.load()) sink->dumpAssertion(text);
}

bool QRMLog::hasBuffer() const {
    Lock lock(lock_);
    return buffer_ != nullptr;
}

int32_t QRMLog::writePosition() const {
    Lock lock(lock_);
    return writePos_;
}

int32_t QRMLog::fill() const {
    Lock lock(lock_);
    return fill_;
}

std::string QRMLog::contents() const {
    Lock lock(lock_);
    if (!buffer_) return {};
    // Follows the ring branch of dumpTo, including the skipped NUL; a change to one belongs in the
    // other.
    if (fill_ < size_) return std::string(buffer_.get(), static_cast<size_t>(writePos_));
    std::string out;
    const char* oldest = buffer_.get() + writePos_;
    size_t length = static_cast<size_t>(size_ - writePos_);
    if (length > 0 && *oldest == '\0') {
        ++oldest;
        --length;
    }
    out.assign(oldest, length);
    out.append(buffer_.get(), static_cast<size_t>(writePos_));
    return out;
}
