#include "kestros/log/Log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "LogInternal.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/base/Strings.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/time/Clock.h"

namespace kestros::log {

namespace {

std::string defaultIdentity() {
    const char* name = program_invocation_short_name;
    return (name && *name) ? name : "kestros";
}

// What one message needs, rebuilt on every change so that writing takes one pointer copy.
struct Snapshot {
    std::string identity;
    std::shared_ptr<Sink> stderrSink;  // null when disabled
    std::vector<std::shared_ptr<Sink>> sinks;
};

struct State {
    std::atomic<int> mask{kDefaultMask};

    std::mutex configMutex;  // guards what follows
    std::string identity = defaultIdentity();
    bool stderrEnabled = true;
    std::shared_ptr<StderrSink> stderrSink = std::make_shared<StderrSink>();
    std::shared_ptr<FileSink> fileSink;
    std::vector<std::shared_ptr<Sink>> sinks;
    std::shared_ptr<const Snapshot> snapshot;

    // Held while one message goes to the sinks, so that every sink sees the messages in one order
    // and never two at once.
    std::mutex writeMutex;

    State() { rebuild(); }

    // With configMutex held.
    void rebuild() {
        auto s = std::make_shared<Snapshot>();
        s->identity = identity;
        if (stderrEnabled) s->stderrSink = stderrSink;
        if (fileSink) s->sinks.push_back(fileSink);
        s->sinks.insert(s->sinks.end(), sinks.begin(), sinks.end());
        snapshot = std::move(s);
    }

    void reset() {
        mask = kDefaultMask;
        std::lock_guard l(configMutex);
        identity = defaultIdentity();
        stderrEnabled = true;
        fileSink.reset();
        sinks.clear();
        rebuild();
    }
};

State& state() {
    // Never destroyed: threads may still log while the process exits.
    static State* s = [] {
        auto* st = new State;
        registerSingletonReset([st] { st->reset(); });
        return st;
    }();
    return *s;
}

// Messages past the limit are cut at a sequence boundary so the line stays valid UTF-8.
std::string_view bounded(std::string_view message, std::string& storage) {
    if (message.size() <= kMaxMessageBytes) return message;
    storage.resize(kMaxMessageBytes + 1);
    size_t n = strings::copyToBuffer(message, storage.data(), storage.size());
    storage.resize(n);
    return storage;
}

// "%m" is replaced by the text of the errno saved on entry; "%%" stays as it is.
std::string expandErrno(const char* format, int savedErrno) {
    std::string out;
    std::string errText;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'm') {
            if (errText.empty()) {
                char buf[256];
                errText = strerror_r(savedErrno, buf, sizeof buf);
            }
            for (char c : errText) {
                if (c == '%') out += '%';
                out += c;
            }
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// getpid() is a system call; the pid changes only in a fork child, which refreshes it.
std::atomic<pid_t> gPid{0};
pid_t currentPid() {
    pid_t p = gPid.load(std::memory_order_relaxed);
    if (p) return p;
    static const bool atFork = [] {
        ::pthread_atfork(nullptr, nullptr, [] { gPid.store(::getpid(), std::memory_order_relaxed); });
        return true;
    }();
    (void)atFork;
    p = ::getpid();
    gPid.store(p, std::memory_order_relaxed);
    return p;
}

// With writeMutex held.
void writeToSinksLocked(const Snapshot& snap, const Record& r, bool includeStderr, const Sink* skip) {
    if (includeStderr && snap.stderrSink) snap.stderrSink->write(r);
    for (const auto& sink : snap.sinks)
        if (sink.get() != skip) sink->write(r);
}

// A problem of the log itself, with writeMutex held: at error priority whatever the mask, to every
// sink but `skip` (the one that failed), and to stderr even when its sink is off, because then the
// failed sink may have been the only place the log went. A sink that fails on the report itself
// keeps that failure for the next message, so a report never leads to another.
void reportLocked(const Snapshot& snap, const std::string& problem, const Sink* skip) {
    std::string message = "log: " + problem;
    Record r{kErr, snap.identity, currentPid(), message, time::wallNanoseconds()};
    if (!snap.stderrSink) StderrSink().write(r);
    writeToSinksLocked(snap, r, true, skip);
}

void writeLocked(const Snapshot& snap, const Record& r, bool includeStderr) {
    writeToSinksLocked(snap, r, includeStderr, nullptr);
    for (const auto& sink : snap.sinks)
        if (auto failure = sink->takeFailure()) reportLocked(snap, *failure, sink.get());
}

void report(const std::string& problem, const Sink* skip) {
    State& s = state();
    std::shared_ptr<const Snapshot> snap;
    {
        std::lock_guard l(s.configMutex);
        snap = s.snapshot;
    }
    std::lock_guard l(s.writeMutex);
    reportLocked(*snap, problem, skip);
}

// The home of the user this program runs as, when that is a device user, must be a folder it can
// write, or one it can make: the nearest folder that exists on the way must let it in.
std::optional<std::string> homeProblem() {
    auto user = root::userForUid(::geteuid());
    if (!user) return std::nullopt;
    for (std::filesystem::path p = user->home;; p = p.parent_path()) {
        struct stat st;
        int failure = 0;
        if (::stat(p.c_str(), &st) != 0) {
            failure = errno;
            if (failure == ENOENT && p.has_parent_path() && p != p.parent_path()) continue;
        } else if (!S_ISDIR(st.st_mode)) {
            failure = ENOTDIR;
        } else if (::faccessat(AT_FDCWD, p.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            failure = errno;
        }
        if (!failure) return std::nullopt;
        char buf[256];
        std::string text = "cannot use the home folder " + user->home.string() + " of " + user->name;
        if (p != user->home) text += " (at " + p.string() + ")";
        return text + ": " + strerror_r(failure, buf, sizeof buf);
    }
}

}  // namespace

void dispatchRecord(int priority, std::string_view message, bool includeStderr) {
    State& s = state();
    std::string storage;
    message = bounded(message, storage);

    std::shared_ptr<const Snapshot> snap;
    {
        std::lock_guard l(s.configMutex);
        snap = s.snapshot;
    }
    Record r{priority & 7, snap->identity, currentPid(), message, time::wallNanoseconds()};
    std::lock_guard l(s.writeMutex);
    writeLocked(*snap, r, includeStderr);
}

void addSinkInternal(std::shared_ptr<Sink> sink) {
    if (!sink) return;
    State& s = state();
    std::lock_guard l(s.configMutex);
    s.sinks.push_back(std::move(sink));
    s.rebuild();
}

void removeSinkInternal(const Sink* sink) {
    State& s = state();
    std::lock_guard l(s.configMutex);
    std::erase_if(s.sinks, [sink](const std::shared_ptr<Sink>& p) { return p.get() == sink; });
    s.rebuild();
}

void setStderrEnabled(bool enabled) {
    State& s = state();
    std::lock_guard l(s.configMutex);
    s.stderrEnabled = enabled;
    s.rebuild();
}

const char* priorityName(int priority) {
    static constexpr const char* kNames[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    return kNames[priority & 7];
}

bool enabled(int priority) { return (state().mask.load(std::memory_order_relaxed) >> (priority & 7)) & 1; }

void openlog(const char* ident, int options, int facility) {
    (void)facility;
    std::string id = (ident && *ident) ? ident : defaultIdentity();
    auto file = FileSink::forIdentity(id);
    // Not yet shared, so it may be touched outside the write lock.
    std::optional<std::string> fileFailure;
    if (options & kLogNDelay && !file->open()) fileFailure = file->takeFailure();
    const FileSink* installed = file.get();
    State& s = state();
    {
        std::lock_guard l(s.configMutex);
        s.identity = std::move(id);
        s.fileSink = std::move(file);
        s.rebuild();
    }
    // Said at once: a program that cannot keep its files should not run on in silence.
    if (fileFailure) report(*fileFailure, installed);
    if (auto home = homeProblem()) report(*home, nullptr);
}

void closelog() {
    State& s = state();
    std::lock_guard l(s.configMutex);
    s.identity = defaultIdentity();
    s.fileSink.reset();
    s.rebuild();
}

int setlogmask(int mask) {
    State& s = state();
    if (mask == 0) return s.mask.load();
    return s.mask.exchange(mask & 0xFF);
}

void vsyslog(int priority, const char* format, va_list args) {
    int savedErrno = errno;
    if (!format || !enabled(priority)) return;
    std::string text;
    if (std::strstr(format, "%m")) {
        std::string expanded = expandErrno(format, savedErrno);
        text = strings::vformat(expanded.c_str(), args);
    } else {
        text = strings::vformat(format, args);
    }
    // Callers end their formats with a newline as for a terminal; the line is one record either way.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    dispatchRecord(priority, text, true);
    errno = savedErrno;
}

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

std::string identity() {
    State& s = state();
    std::lock_guard l(s.configMutex);
    return s.identity;
}

void write(int priority, std::string_view message) {
    if (!enabled(priority)) return;
    dispatchRecord(priority, message, true);
}

namespace {
// Assertion texts land in the system log at error priority whatever the mask; the assertion
// itself has already written them to stderr.
[[maybe_unused]] const bool gAssertionWriterInstalled = [] {
    setAssertionWriter([](const std::string& text) { dispatchRecord(kErr, text, false); });
    return true;
}();
}  // namespace

}  // namespace kestros::log
