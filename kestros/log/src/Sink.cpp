/*
 * Formats message records as text lines and delivers them to stderr, to a file or to memory. The
 * file sink opens its file when first needed, moves it aside once it is too large, and holds the
 * text of a failure until the log collects it after the write. It has no lock of its own and
 * relies on the log to serialise calls to it. The capture sink does lock, because tests may read
 * it while other threads log.
 */
#include "kestros/log/Sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "LogInternal.h"
#include "kestros/log/Log.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::log {

namespace {
// A log file past this size moves to "<name>.1" (replacing the older one), so logs stay bounded.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

// 0, or the errno of the failed write.
int writeAll(int fd, std::string_view s) {
    // A write may take only part of the data, so the loop goes on with the rest; a signal before
    // any byte was written just repeats the call.
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this a write that makes no progress would loop forever.
        if (n == 0) return EIO;
        s.remove_prefix(size_t(n));
    }
    return 0;
}

std::string reason(int err) {
    char buf[256];
    // This strerror_r may return a fixed string instead of filling buf; either way the text is
    // copied before buf goes away.
    return strerror_r(err, buf, sizeof buf);
}
}  // namespace

std::string Record::line() const {
    std::string s;
    // The 24 covers brackets, separators, the longest priority name and a ten-digit pid: 5 + 7 +
    // 10 = 22.
    s.reserve(identity.size() + message.size() + 24);
    s.append(identity);
    s += '[';
    s += std::to_string(pid);
    s += "] ";
    s += priorityName(priority);
    s += ": ";
    s.append(message);
    return s;
}

void addSink(std::shared_ptr<Sink> sink) { addSinkInternal(std::move(sink)); }
void removeSink(const std::shared_ptr<Sink>& sink) { removeSinkInternal(sink.get()); }

void StderrSink::write(const Record& record) {
    std::string line = record.line();
    line += '\n';
    (void)writeAll(STDERR_FILENO, line);
}

FileSink::FileSink(std::filesystem::path path) : path_(std::move(path)) {}

FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<FileSink> FileSink::forIdentity(std::string_view identity) {
    // An identity is a program name, never a path.
    std::string name(identity);
    for (char& c : name)
        if (c == '/') c = '_';
    // With the slashes gone, these are the names left that need a prefix: ".." becomes "_..", and
    // an empty one "_".
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return std::make_shared<FileSink>(root::path("/var/log/" + name + ".log"));
}

void FileSink::failed(std::string text) {
    // One report per failing stretch: a log that cannot be written would otherwise report about
    // itself with every message.
    if (!failing_) unreported_ = std::move(text);
    // Stays set after the text is collected; only a complete write clears it.
    failing_ = true;
}

// The exchange empties the member; moving from an optional would leave it engaged and the failure
// would be reported again.
std::optional<std::string> FileSink::takeFailure() { return std::exchange(unreported_, std::nullopt); }

bool FileSink::open() {
    if (fd_ >= 0) return true;
    Status made = root::createDirectories(path_.parent_path(), 0755);
    if (!made.ok()) {
        failed("cannot write the log file " + path_.string() + ": " + made.error().localizedDescription());
        return false;
    }
    // O_NOFOLLOW makes the open fail when the log path itself is a symbolic link.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        failed("cannot write the log file " + path_.string() + ": " + reason(errno));
        return false;
    }
    return true;
}

void FileSink::write(const Record& record) {
    if (fd_ >= 0) {
        struct stat st;
        // Tested before the write, so a file can pass the limit by its last line.
        if (::fstat(fd_, &st) == 0 && st.st_size > kMaxFileBytes) {
            ::close(fd_);
            // The old descriptor would follow the renamed file; clearing it makes open() below
            // create a new one at the path. If the rename fails, the same file is reopened and
            // appended to.
            fd_ = -1;
            std::error_code ec;
            std::filesystem::rename(path_, path_.string() + ".1", ec);
        }
    }
    if (!open()) return;
    time_t secs = time_t(record.wallNanoseconds / 1000000000);
    // 1700000000123456789 gives 1700000000 seconds and 123 milliseconds. A time before 1970 can
    // give a negative remainder, which is printed as 000.
    int millis = int((record.wallNanoseconds % 1000000000) / 1000000);
    struct tm tm;
    gmtime_r(&secs, &tm);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03dZ ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis < 0 ? 0 : millis);
    std::string line = stamp + record.line() + "\n";
    if (int err = writeAll(fd_, line)) {
        failed("cannot write the log file " + path_.string() + ": " + reason(err));
        // Opened again with the next message: the file may have been replaced or the disk freed.
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Cleared here and not in open(): on a full disk the open can succeed while each write fails,
    // and that would be reported every time.
    failing_ = false;
}

std::shared_ptr<CaptureSink> CaptureSink::install() {
    auto sink = std::make_shared<CaptureSink>();
    addSink(sink);
    return sink;
}

void CaptureSink::uninstall() {
    removeSinkInternal(this);
}

void CaptureSink::write(const Record& record) {
    std::string line = record.line();
    std::lock_guard l(mutex_);
    lines_.push_back(std::move(line));
    // The record's view ends with this call, so the text is copied. The three lists grow together
    // under the lock, so one index means the same message in each.
    messages_.emplace_back(record.message);
    priorities_.push_back(record.priority);
}

std::vector<std::string> CaptureSink::lines() const {
    std::lock_guard l(mutex_);
    return lines_;
}

std::vector<std::string> CaptureSink::messages() const {
    std::lock_guard l(mutex_);
    return messages_;
}

std::vector<int> CaptureSink::priorities() const {
    std::lock_guard l(mutex_);
    return priorities_;
}

// Takes no lock, because count() does and the mutex is not recursive.
bool CaptureSink::contains(std::string_view text) const { return count(text) > 0; }

// Counts matching lines, not occurrences; an empty text matches every line.
size_t CaptureSink::count(std::string_view text) const {
    std::lock_guard l(mutex_);
    size_t n = 0;
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

void CaptureSink::clear() {
    std::lock_guard l(mutex_);
    lines_.clear();
    messages_.clear();
    priorities_.clear();
}

}  // namespace kestros::log
