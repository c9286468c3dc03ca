/*
 * Creates log files in a folder, fills them through stdio and can later add text to the last one
 * it named itself. The open handle is the state the methods share: print and write do nothing
 * until open has succeeded, and appendToLast does nothing while a file is open. The working order
 * is therefore setFolder, open, fill, close, then append.
 */
#include "QRM/Source/Common/FileLogWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/UUID.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace {
fku::StaticLogger& rmLogger() {
    static fku::StaticLogger logger = makeStaticLogger("rm:");
    return logger;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Uncached writes keep large dumps from pushing everything else out of the page cache.
int disableCaching(FILE* file) {
#ifdef F_NOCACHE
    return ::fcntl(fileno(file), F_NOCACHE, 1);
#else
    return ::posix_fadvise(fileno(file), 0, 0, POSIX_FADV_DONTNEED);
#endif
}
}  // namespace

LogWriter::~LogWriter() = default;

FileLogWriter::~FileLogWriter() = default;

void FileLogWriter::setFolder(const std::string& path) {
    folder_ = path;
    // An empty path becomes "/", so generated names then land in the root folder.
    if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

int FileLogWriter::countLogs() {
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) return 0;
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "log", 3) != 0) continue;
        struct stat st;
        std::string path = folder_ + entry->d_name;
        // lstat: a link named "log..." counts as an entry but is never followed.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // Also reached when lstat fails, for instance because the entry was removed after readdir
        // returned it.
        ++count;
    }
    ::closedir(dir);
    return count;
}

bool FileLogWriter::open(const char* name) {
    std::string path;
    if (name && *name) {
        // A 120-character name is cut to its first 95 characters, and the file is opened under
        // that shorter path. Names passed in do not touch lastBase_, so appendToLast keeps aiming
        // at the last generated file.
        path.assign(name, strnlen(name, kBaseNameBytes - 1));
    } else {
        auto t = kestros::time::localTime(kestros::time::wallNanoseconds() / 1'000'000'000);
        char stamp[64];
        snprintf(stamp, sizeof stamp, "log-%d-%2.2d-%2.2d-%2.2d-%2.2d-%2.2d", t.year, t.month, t.day, t.hour,
                 t.minute, t.second);
        std::string base;
        // Mode "wb" empties an existing file, so a free name is searched first: if
        // "log-2024-03-05-10-20-30.txt" exists, "log-2024-03-05-10-20-30-1.txt" is tried next,
        // then "-2".
        for (int i = 0;; ++i) {
            base = folder_ + stamp;
            if (i > 0) base += "-" + std::to_string(i);
            if (!exists(base + ".txt")) break;
        }
        // Stored before fopen, so after a failed open it may name a file that does not exist;
        // appendToLast checks for that.
        snprintf(lastBase_, sizeof lastBase_, "%s", base.c_str());
        path = base + ".txt";
    }
    file_ = ::fopen(path.c_str(), "wb");
    if (!file_) {
        // Copied at once, because the logging calls below may change errno.
        int err = errno;
        FKU_LOG(rmLogger(), fku::level::kInfo)
            << "fopen(" << path << ") failed: " << std::strerror(err) << " (" << err << ")";
        kestros::log::syslog(kestros::log::kNotice, "fopen(%s) failed: %s (%d)", path.c_str(), std::strerror(err), err);
        return false;
    }
    if (disableCaching(file_) != 0) {
        int err = errno;
        FKU_LOG(rmLogger(), fku::level::kInfo) << "Warning: fcntl(" << path << ", F_NOCACHE, 1) failed: "
                                               << std::strerror(err) << " (" << err << ")";
        kestros::log::syslog(kestros::log::kWarning, "Warning: fcntl(%s, F_NOCACHE, 1) failed: %s (%d)", path.c_str(),
                             std::strerror(err), err);
    }
    return true;
}

void FileLogWriter::close() {
    if (!file_) return;
    ::fclose(file_);
    // Clearing the handle makes a second close harmless and lets appendToLast work again.
    file_ = nullptr;
}

void FileLogWriter::print(const char* format, ...) {
    if (!file_) return;
    va_list args;
    va_start(args, format);
    vfprintf(file_, format, args);
    va_end(args);
}

void FileLogWriter::appendToLast(const char* format, ...) {
    if (file_) return;
    std::string path = std::string(lastBase_) + ".txt";
    // Mode "a" would create a missing file, so its existence is checked first.
    if (!exists(path)) {
        FKU_LOG(rmLogger(), fku::level::kInfo) << "couldn't open " << path;
        return;
    }
    FILE* last = ::fopen(path.c_str(), "a");
    if (!last) {
        int err = errno;
        FKU_LOG(rmLogger(), fku::level::kInfo)
            << "Open last log " << path << " failed: " << std::strerror(err) << " (" << err << ")";
        kestros::log::syslog(kestros::log::kNotice, "Open last log %s failed: %s (%d)", path.c_str(),
                             std::strerror(err), err);
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(last, format, args);
    va_end(args);
    ::fclose(last);
}

void FileLogWriter::write(const void* data, size_t length) {
    if (!file_ || length == 0) return;
    // The data is written as one item, so a partial write returns 0 and counts as a failure. A
    // zero length would also return 0, which is why it is turned away above.
    if (::fwrite(data, length, 1, file_) != 1) {
        int err = errno;
        kestros::log::syslog(kestros::log::kNotice, "fwrite() body failed: %s (%d)", std::strerror(err), err);
    }
}

void FileLogWriter::makeUniqueName(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    // Cuts the name to size - 1 characters and always ends it with a null.
    snprintf(buffer, size, "%s", kestros::UUID::createString().c_str());
}

FileLogWriter& getFileLogWriter() {
    // Lives until exit: the log trace may still dump from late shutdown paths.
    static FileLogWriter* writer = new FileLogWriter();
    return *writer;
}
