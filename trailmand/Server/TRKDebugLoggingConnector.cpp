/*
 * Writes item events as tab-separated lines to an append-only text file. Each add, update or
 * remove call first copies the item's fields, then takes the lock, writes a delay line if one is
 * due, and formats the event through logString into writeText, the one place that touches the file
 * for output. The open file, its path and the time of the last line share one recursive mutex,
 * since the writing methods call each other while holding it. Switching files and closing go
 * through closeFile.
 */
#include "trailmand/Server/TRKDebugLoggingConnector.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "trailmand/Common/TRKLog.h"

namespace trailmand {

namespace {

std::string currentDateText() { return kestros::plist::Value::date(kestros::time::absoluteTime()).description(); }

// A monotonic clock, so that setting the device's date neither creates nor hides a delay line.
double monotonicSeconds() { return double(kestros::time::monotonicNanoseconds()) / 1e9; }

// The size of the payload stands in for its bytes, which are the wearer's data.
std::string payloadText(const std::optional<Bytes>& encodedUserInfo) {
    // A missing payload reads "(none)" while a present but empty one reads "0 bytes", so the two
    // can be told apart in the log.
    if (!encodedUserInfo) return "(none)";
    return fmt::format("{} bytes", encodedUserInfo->size());
}

// Fields are tab-separated and events end at a line feed: a title or bundle id carrying either
// (or any other control character) must not be able to forge a field or a line, so those and the
// escape character itself are written as backslash escapes.
std::string escaped(std::string_view s) {
    // A title of A, line feed, B comes out as the four characters A, backslash, n, B. Reserving
    // the input size is a first guess; escapes may grow the string past it.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                // The cast matters where char is signed: the bytes of a UTF-8 character from 0x80
                // up would be negative, compare below 0x20 and be escaped. With it they pass
                // unchanged, while 0x1b becomes \x1b.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    return out;
}

std::string orNull(const std::optional<std::string>& s) { return s ? escaped(*s) : "(null)"; }

}  // namespace

TRKDebugLoggingConnector::TRKDebugLoggingConnector(std::shared_ptr<TRKPivantaManager> manager)
    : TRKDebugLoggingConnector(std::move(manager), kDefaultLogFileName) {}

TRKDebugLoggingConnector::TRKDebugLoggingConnector(std::shared_ptr<TRKPivantaManager> manager,
                                                   const std::string& path)
    : pivantaManager_(std::move(manager)) {
    setLogFilePath(path);
}

TRKDebugLoggingConnector::~TRKDebugLoggingConnector() {
    std::lock_guard l(m_);
    closeFile();
}

std::filesystem::path TRKDebugLoggingConnector::temporaryDirectory() { return kestros::root::path("/tmp"); }

bool TRKDebugLoggingConnector::isFileOpen() const {
    std::lock_guard l(m_);
    return file_ != nullptr;
}

std::optional<std::filesystem::path> TRKDebugLoggingConnector::loggingFileURL() const {
    std::lock_guard l(m_);
    return loggingFileURL_;
}

// Called with m_ held. Clearing the pointer makes a second call do nothing and tells writeText
// that no file is open.
void TRKDebugLoggingConnector::closeFile() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void TRKDebugLoggingConnector::setLogFilePath(const std::string& path) {
    std::lock_guard l(m_);
    // The terminate line must be written before the path and file change, so that it ends the old
    // file and a write failure names the old path.
    if (file_) {
        logString("Logging terminate at {}\n", currentDateText());
        closeFile();
    }
    std::filesystem::path p(path);
    // An absolute path of the device is still a path under the device root.
    std::filesystem::path resolved = p.is_absolute() ? kestros::root::path(path) : temporaryDirectory() / p;
    // Stored before the build check and the open, so loggingFileURL reports the chosen path even
    // when no file gets opened; isFileOpen tells whether one did.
    loggingFileURL_ = resolved;
    if (!kestros::device::isInternalBuild()) {
        TRKLog(kTRKLogWarning, "DebugLoggingConnector: not an internal build, so no item log is written to {}",
               resolved.string());
        return;
    }
    // The error code keeps create_directories from throwing. A directory that could not be made
    // shows up just below, when fopen fails and the reason is logged.
    std::error_code ec;
    std::filesystem::create_directories(resolved.parent_path(), ec);
    file_ = std::fopen(resolved.c_str(), "a");
    if (!file_) {
        TRKLog(kTRKLogFailure, "DebugLoggingConnector: cannot open {} for appending: {}", resolved.string(),
               std::strerror(errno));
        return;
    }
    logString("# File created at {}\n", currentDateText());
}

void TRKDebugLoggingConnector::writeText(const std::string& text) {
    std::lock_guard l(m_);
    // Without a file the text is dropped and the time of the last line stays as it was.
    if (!file_) return;
    size_t written = std::fwrite(text.data(), 1, text.size(), file_);
    // Flushing after each text puts the line in the file at once, so a crash of the daemon does
    // not lose lines still held in the stdio buffer.
    if (written != text.size() || std::fflush(file_) != 0)
        TRKLog(kTRKLogFailure, "DebugLoggingConnector: writing to {} failed: {}",
               loggingFileURL_ ? loggingFileURL_->string() : std::string("(nil)"), std::strerror(errno));
    lastLogEntryTime_ = monotonicSeconds();
}

void TRKDebugLoggingConnector::logTimeDelta() {
    std::lock_guard l(m_);
    // The first line has nothing to be measured against, so it gets no delay line.
    if (!lastLogEntryTime_) return;
    double elapsed = monotonicSeconds() - *lastLogEntryTime_;
    // With the last line at 10.0 s, an event at 10.3 s writes "delay 0.300000" and one at 10.2 s
    // writes nothing. The comparison is strict, so exactly 0.25 s gives no line.
    if (elapsed > kDelayLineThreshold) logString("delay {:f}\n", elapsed);
}

TRKDebugLoggingConnector::ItemFields TRKDebugLoggingConnector::fieldsOf(const TRKPivantaItemPtr& item) {
    // A null item gives empty fields, so its event is still logged, with the default UUID and
    // "(null)" for the title.
    if (!item) return {};
    return {item->uuid(), item->title(), item->bundleIdentifier(), item->encodedUserInfo()};
}

TRKDebugLoggingConnector::ItemFields TRKDebugLoggingConnector::fieldsOf(const TRKAdvertisableItemPtr& item) {
    if (!item) return {};
    return {item->uuid(), item->title(), std::nullopt, item->encodedUserInfo()};
}

void TRKDebugLoggingConnector::addItem(const TRKPivantaItemPtr& item) { writeCreate(fieldsOf(item)); }
void TRKDebugLoggingConnector::updateItem(const TRKPivantaItemPtr& item) { writeUpdate(fieldsOf(item)); }
void TRKDebugLoggingConnector::removeItem(const TRKPivantaItemPtr& item) { writeRemove(fieldsOf(item)); }
void TRKDebugLoggingConnector::addItem(const TRKAdvertisableItemPtr& item) { writeCreate(fieldsOf(item)); }
void TRKDebugLoggingConnector::updateItem(const TRKAdvertisableItemPtr& item) { writeUpdate(fieldsOf(item)); }
void TRKDebugLoggingConnector::removeItem(const TRKAdvertisableItemPtr& item) { writeRemove(fieldsOf(item)); }

void TRKDebugLoggingConnector::writeCreate(const ItemFields& item) {
    std::lock_guard l(m_);  // the delay line and its event stay together
    logTimeDelta();
    logString("create\t-uuid\t{}\t-title\t{}\t-bundleID\t{}\t-payload\t{}\t\n", item.uuid.string(), orNull(item.title),
              orNull(item.bundleIdentifier), payloadText(item.encodedUserInfo));
}

void TRKDebugLoggingConnector::writeUpdate(const ItemFields& item) {
    std::lock_guard l(m_);  // the delay line and its event stay together
    logTimeDelta();
    logString("update\t-uuid\t{}\t-title\t{}\t-payload\t{}\t\n", item.uuid.string(), orNull(item.title),
              payloadText(item.encodedUserInfo));
}

void TRKDebugLoggingConnector::writeRemove(const ItemFields& item) {
    std::lock_guard l(m_);  // the delay line and its event stay together
    logTimeDelta();
    logString("remove\t-uuid\t{}\t\n", item.uuid.string());
}

std::string TRKDebugLoggingConnector::statusString() {
    std::lock_guard l(m_);
    std::string s = "DebugLoggingConnecton:\n";
    // A paused connector, or one without an open file, reports the heading alone.
    if (!paused_ && file_ && loggingFileURL_)
        s += fmt::format(" - Sending current activity actions to {}\n", loggingFileURL_->string());
    return s;
}

}  // namespace trailmand
