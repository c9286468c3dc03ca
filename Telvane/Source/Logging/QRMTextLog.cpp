#include "Telvane/Source/Logging/QRMTextLog.h"

#include <cinttypes>
#include <cstdio>

#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/Logging/GlobalLogFile.h"
#include "kestros/base/Singleton.h"
#include "kestros/time/Clock.h"

namespace {
constexpr const char* kGlobalLogsProperty = "QRMLog::fWriteGlobalLogs";

std::mutex gLogMutex;
// Never destroyed: a queue thread may still log while the process exits.
std::shared_ptr<QRMTextLog>& sharedLog() {
    static auto* log = new std::shared_ptr<QRMTextLog>();
    return *log;
}
std::once_flag gResetOnce;
}  // namespace

std::shared_ptr<QRMTextLog> QRMTextLog::instance() {
    std::call_once(gResetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gLogMutex);
            sharedLog().reset();
        });
    });
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::shared_ptr<QRMTextLog>& log = sharedLog();
    if (!log) {
        log = std::make_shared<QRMTextLog>();
        // A queue thread may still log while the process exits, after the properties are gone.
        bool persisted = false;
        if (QRMPersistentProperties::getByteUnlessDestroyed(kGlobalLogsProperty, persisted) && persisted) {
            log->resumeGlobalLogging();
        }
    }
    return log;
}

QRMTextLog::QRMTextLog(GlobalLogFile* file)
    : file_(file), startNanoseconds_(kestros::time::monotonicNanoseconds()) {}

GlobalLogFile& QRMTextLog::file() const { return file_ ? *file_ : GlobalLogFile::shared(); }

std::string QRMTextLog::formatText(const fku::LogMessage& message, int64_t startMonotonicNanoseconds) {
    int64_t sinceStart = message.monotonicNanoseconds - startMonotonicNanoseconds;
    uint64_t ms = sinceStart > 0 ? static_cast<uint64_t>(sinceStart) / 1'000'000 : 0;
    char stamp[48];
    snprintf(stamp, sizeof stamp, "%u.%03u", static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000));
    std::string line = stamp;
    line += " [";
    line += fku::levelLetter(message.level);
    if (!message.tag.empty()) {
        line += '|';
        line += message.tag;
    }
    line += "] ";
    line += message.name;
    line += ": ";
    if (!message.text.empty() && message.text.back() == '\n') {
        line.append(message.text, 0, message.text.size() - 1);
    } else {
        line += message.text;
    }
    for (const std::string& item : message.metadata) line += " MD[[" + item + "]]";
    line += '\n';
    return line;
}

void QRMTextLog::formatLine(const fku::LogMessage& message) {
    std::lock_guard<std::mutex> lock(m_);
    pending_ += formatText(message, startNanoseconds_);
    writePendingLocked();
}

void QRMTextLog::sync() {
    std::lock_guard<std::mutex> lock(m_);
    writePendingLocked();
    if (globalLogging_) file().sync();
}

void QRMTextLog::writePendingLocked() {
    if (globalLogging_ && !pending_.empty()) file().write(pending_.data(), pending_.size());
    // Without a file the text has nowhere to go; keeping it would only grow.
    pending_.clear();
}

void QRMTextLog::resumeGlobalLogging() {
    std::lock_guard<std::mutex> lock(m_);
    globalLogging_ = true;
    // The radio-stack log opened the process's file at its own start when the switch was on: a new
    // file here would move that one, with every line so far, into the archive.
    file().openUnlessOpen(GlobalLogFile::kDefaultSizeLimit);
}

bool QRMTextLog::isGlobalLoggingEnabled() const {
    std::lock_guard<std::mutex> lock(m_);
    return globalLogging_;
}

void QRMTextLog::setGlobalLogging(bool enabled, bool persist) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (enabled == globalLogging_) return;
        globalLogging_ = enabled;
        pending_.clear();
        if (enabled) file().openNextFile(GlobalLogFile::kDefaultSizeLimit);
    }
    if (persist) QRMPersistentProperties::setByte(kGlobalLogsProperty, enabled);
}
