#include "QRM/TraceModuleExtreme/TraceFileUtilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMNotices.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace {

constexpr fku::LogLevel kTraceLogLevel = fku::level::kInfo;

void logOn(unsigned module, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logOn(unsigned module, const char* format, ...) {
    fku::StaticLogger logger = makeStaticLogger(module);
    if (!logger.enabled(kTraceLogLevel)) return;
    va_list args;
    va_start(args, format);
    logger.vlogf(kTraceLogLevel, format, args);
    va_end(args);
}

struct NoticeState {
    std::mutex mutex;
    TraceUserNotificationService service;
    bool shown = false;
    bool showing = false;  // a report is asking the shell right now
};

NoticeState& noticeState() {
    static NoticeState* state = [] {
        auto* s = new NoticeState;
        kestros::registerSingletonReset([s] {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->service = nullptr;
            s->shown = false;
            s->showing = false;
        });
        return s;
    }();
    return *state;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int openFile(const std::string& path, int flags, int report, mode_t mode) {
    // A created file never follows a link planted at its name.
    if (flags & O_CREAT) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode | 0400);
    if (fd < 0 && report == 1) {
        reportTraceFileError("Error opening file %s, err = %s\n", path.c_str(), strerror(errno));
    }
    return fd < 0 ? -1 : fd;
}

int closeFile(int fd) {
    int rc;
    do {
        rc = ::close(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int error = errno;
        reportTraceFileError("Failed to close file; got errno=%d (%s)\n", error, strerror(error));
        return error;
    }
    return 0;
}

bool writeFully(int fd, const void* bytes, size_t length, const std::string& path) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            logOn(kQRMLogModuleTrc, "Writing to %s failed, errno = %s\n", path.c_str(), strerror(errno));
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool copyFile(const std::string& source, const std::string& destination) {
    int in = openFile(source, O_RDONLY, 1, 0);
    if (in < 0) return false;
    int out = openFile(destination, O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC, 1, 0644);
    if (out < 0) {
        reportTraceFileError("Failed to open file %s for writing", destination.c_str());
        closeFile(in);
        return false;
    }
    bool ok = true;
    char chunk[1024];
    for (;;) {
        ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            reportTraceFileError("Failed to read %s, err = %s\n", source.c_str(), strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!writeFully(out, chunk, static_cast<size_t>(n), destination)) {
            ok = false;
            break;
        }
    }
    if (closeFile(in) != 0) ok = false;
    if (closeFile(out) != 0) ok = false;
    return ok;
}

void listDirectory(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    while (struct dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
}

std::string makeUniquePath(const std::string& path) {
    if (!exists(path)) return path;
    for (unsigned i = 1; i != 0; ++i) {
        std::string candidate = path + "-" + std::to_string(i);
        if (!exists(candidate)) return candidate;
    }
    return path;
}

bool createDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) {
        reportTraceFileError("Failed to create directory %s (0%3o), err = %s", path.c_str(),
                             static_cast<unsigned>(mode), strerror(errno));
        return false;
    }
    return true;
}

bool makeDirectory(const std::string& path, mode_t mode, bool withParents) {
    if (exists(path)) return true;
    if (!withParents) return createDirectory(path, mode);
    std::string built = (!path.empty() && path[0] == '/') ? "/" : "";
    bool first = true;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        if (slash > pos) {
            if (!first) built += "/";
            built += path.substr(pos, slash - pos);
            first = false;
            if (!exists(built) && !createDirectory(built, mode)) return false;
        }
        pos = slash + 1;
    }
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        logOn(kQRMLogModuleTrc,
              "Warning: %s does not exist or has incorrect permissions, or symbolic link pointing non-exist "
              "file \n",
              path.c_str());
        return false;
    }
    return S_ISDIR(st.st_mode);
}

bool renameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int error = errno;
        reportTraceFileError("Failed to rename %s to %s, err = %s (%u)\n", from.c_str(), to.c_str(),
                             strerror(error), static_cast<unsigned>(error));
        return false;
    }
    return true;
}

bool changeMode(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) {
        int error = errno;
        reportTraceFileError("Failed to chmod %s to %o, err = %s (%u)\n", path.c_str(), static_cast<unsigned>(mode),
                             strerror(error), static_cast<unsigned>(error));
        return false;
    }
    return true;
}

void removeFile(const std::string& path) {
    // remove() unlinks a symbolic link itself, never its target.
    if (::remove(path.c_str()) != 0) {
        std::string text = strerror(errno);
        kestros::dispatch::Queue::global()->async([path, text] {
            logOn(kQRMLogModuleTrc, "Failed to remove %s, err = %s\n", path.c_str(), text.c_str());
        });
    }
}

bool removeDirectoryTree(const std::string& path) {
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    struct stat top;
    if (::lstat(base.c_str(), &top) != 0) return false;
    if (!S_ISDIR(top.st_mode)) {
        // A link (or file) given as the tree: remove it, never what it points to.
        removeFile(base);
        return true;
    }
    std::vector<std::string> names;
    listDirectory(base, names);
    bool subfolderFailed = false;
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        std::string child = base + "/" + name;
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) {
            logOn(kQRMLogModuleTrc, "Warning: %s does not exists.\n", child.c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!subfolderFailed && !removeDirectoryTree(child + "/")) subfolderFailed = true;
        } else {
            removeFile(child);
        }
    }
    if (subfolderFailed) return false;
    removeFile(base);
    return !exists(base);
}

bool moveDirectoryContents(const std::string& source, const std::string& destination) {
    std::vector<std::string> names;
    listDirectory(source, names);
    bool ok = true;
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        std::string plain = destination + "/" + name;
        std::string target = makeUniquePath(plain);
        if (target != plain) logOn(kQRMLogModuleTrc, "Warning: using filename %s\n", target.c_str());
        std::string from = source + "/" + name;
        if (::rename(from.c_str(), target.c_str()) != 0) {
            reportTraceFileError("Failed to rename %s to %s, err = %s\n", from.c_str(), target.c_str(),
                                 strerror(errno));
            ok = false;
        }
    }
    return ok;
}

std::string lastPathComponent(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return "";
    size_t start = path.find_last_of('/', end);
    start = (start == std::string::npos) ? 0 : start + 1;
    return path.substr(start, end - start + 1);
}

int lockFolder(const std::string& path, unsigned attempts) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logOn(kQRMLogModuleTrc, "Failed to open %s, err = %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    for (unsigned i = 0; i < attempts; ++i) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        lock.l_pid = ::getpid();
        // Never an unbounded wait on another process: try, and retry a bounded number of times.
        if (::fcntl(fd, F_SETLK, &lock) == 0) return fd;
        logOn(kQRMLogModuleTrc, "Failed to lock %s, err = %s\n", path.c_str(), strerror(errno));
        // Another process holds it exclusively; give it a moment before the next attempt.
        if (i + 1 < attempts) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ::close(fd);
    return -1;
}

void unlockFolder(const std::string& path, int fd) {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        logOn(kQRMLogModuleMisc, "Failed to unlock %s, err = %s\n", path.c_str(), strerror(errno));
    }
    ::close(fd);
}

void reportTraceFileError(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string text(buffer);
    kestros::dispatch::Queue::global()->async([text] { TraceHandleFileError(text); });
}

void TraceHandleFileError(const std::string& text) {
    logOn(kQRMLogModuleTrc, "File Error: '%s'\n", text.c_str());
    NoticeState& state = noticeState();
    {
        // Reports run concurrently on the global queue and showing waits for the shell: claim the
        // notice first so that a burst of reports still shows one.
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.shown || state.showing) return;
        state.showing = true;
    }
    std::string message =
        "A file operation for Fonika tracing has failed, you may be out of disk space. Details '" + text + "'";
    bool shown = showUserNotification(20.0, "Fonika Trace File Error", message);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.showing = false;
        state.shown = shown;
    }
    if (shown) return;
    kestros::log::write(kestros::log::kNotice, "TraceHandleFileError: Failed to create user notification\n");
    logOn(kQRMLogModuleMisc, "TraceHandleFileError: Failed to create user notification\n");
}

void setTraceUserNotificationService(TraceUserNotificationService service) {
    NoticeState& state = noticeState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.service = std::move(service);
}

bool showUserNotification(double timeoutSeconds, const std::string& title, const std::string& message) {
    TraceUserNotificationService service;
    {
        NoticeState& state = noticeState();
        std::lock_guard<std::mutex> lock(state.mutex);
        service = state.service;
    }
    bool shown;
    if (service) {
        shown = service(TraceUserNotice{timeoutSeconds, kestros::usernotif::kPlainAlertLevel, title, message});
    } else {
        // Trace notices are for people testing builds; customer builds keep them in the log.
        // The notice object is not kept: it goes away on its own after the time-out.
        shown = canDisplayNotice() && createUserNotification(timeoutSeconds, title.c_str(), message.c_str(), nullptr);
    }
    if (!shown) {
        logOn(kQRMLogModuleTrc, "Couldn't show user notification Title: '%s' Message: '%s' \n", title.c_str(),
              message.c_str());
    }
    return shown;
}
