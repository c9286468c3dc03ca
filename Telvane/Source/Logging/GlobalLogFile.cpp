#include "Telvane/Source/Logging/GlobalLogFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

namespace {

std::mutex gSharedMutex;
std::unique_ptr<GlobalLogFile> gShared;
std::once_flag gResetOnce;

bool hasPrefix(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

bool sameFile(const std::string& path, const struct stat& other) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_ino == other.st_ino && st.st_dev == other.st_dev;
}

std::string errnoText(int error) { return std::to_string(error) + " (" + strerror(error) + ")."; }

struct ScopedDir {
    explicit ScopedDir(const std::string& path) : dir(opendir(path.c_str())) {}
    ~ScopedDir() {
        if (dir) closedir(dir);
    }
    DIR* dir;
};

void archiveLogsIn(const std::string& directory, const std::string& archiveDirectory, const fku::StaticLogger& log,
                   const std::string& currentName, const std::string& liveName);

}  // namespace

GlobalLogFile& GlobalLogFile::shared() {
    std::call_once(gResetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gSharedMutex);
            gShared.reset();
        });
    });
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (!gShared) gShared = std::make_unique<GlobalLogFile>();
    return *gShared;
}

GlobalLogFile::GlobalLogFile(std::shared_ptr<fku::LogServer> logServer)
    : logServer_(std::move(logServer)), queue_(kestros::dispatch::Queue::createSerial("globals")) {}

GlobalLogFile::~GlobalLogFile() {
    if (fd_ >= 0) close(fd_);
}

fku::StaticLogger GlobalLogFile::logger(const char* name) const {
    return fku::StaticLogger(name, logServer_ ? logServer_ : getLogServer());
}

std::string GlobalLogFile::makeFileName(const kestros::time::LocalTime& t) {
    char buffer[1024];
    snprintf(buffer, sizeof buffer, "%s%d-%2.2d-%2.2d-%2.2d-%2.2d-%2.2d.txt", GlobalLogFile::kFilePrefix, t.year, t.month, t.day,
             t.hour, t.minute, t.second);
    return buffer;
}

void GlobalLogFile::initPaths() {
    std::call_once(pathsOnce_, [this] {
        const char* home = GetWirelessUserDirectory();
        if (!home) return;  // no wireless user: every opening fails and is logged
        directory_ = std::string(home) + "/Library/Logs/";
        linkPath_ = directory_ + kLatestLinkName;
        archiveDirectory_ = directory_ + "Ferrowatch/Baseband";
        struct stat st;
        if (stat(directory_.c_str(), &st) != 0) {
            CreateDirectoriesToPath(directory_.c_str(), getuid(), getgid(), 0700);
        }
    });
}

int GlobalLogFile::openUnique(const std::string& baseName, std::string& chosenName) {
    const std::string stem = baseName.substr(0, baseName.size() - 4);  // without ".txt"
    for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
        std::string name = baseName;
        if (suffix > 0) {
            char tail[16];
            snprintf(tail, sizeof tail, "_%03d.txt", suffix);
            name = stem + tail;
        }
        chosenName = name;
        // A file of that name already in the archive would be replaced by the next archive run.
        struct stat st;
        if (!archiveDirectory_.empty() && lstat((archiveDirectory_ + "/" + name).c_str(), &st) == 0) continue;
        int fd = open((directory_ + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

void GlobalLogFile::openNextFile(uint32_t limit) {
    std::lock_guard<std::recursive_mutex> lock(fileMutex_);
    initPaths();
    kestros::time::LocalTime now =
        kestros::time::localTime(kestros::time::wallNanoseconds() / 1'000'000'000);
    limit_ = limit;
    const std::string baseName = makeFileName(now);
    currentName_ = baseName;
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    bytesWritten_ = 0;
    {
        std::lock_guard<std::mutex> lock(live_->m);
        live_->name.clear();
    }

    if (directory_.empty()) {
        kestros::log::syslog(kestros::log::kErr, "---------- Failed to open %s, Error= %d-------", baseName.c_str(),
                             ENOENT);
        return;
    }
    std::string name;
    fd_ = openUnique(baseName, name);
    currentName_ = name;
    const std::string path = directory_ + name;
    if (fd_ < 0) {
        kestros::log::syslog(kestros::log::kErr, "---------- Failed to open %s, Error= %d-------", path.c_str(), errno);
        return;
    }
    // The global log is written once and read rarely; keep it out of the page cache.
    int rc = posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    if (rc != 0) {
        logger("rm").write(fku::level::kInfo, "Warning: fcntl(" + path + ", F_NOCACHE, 1) failed: " +
                                                  strerror(rc) + " (" + std::to_string(rc) + ")");
        kestros::log::syslog(kestros::log::kWarning, "Warning: fcntl(%s, F_NOCACHE, 1) failed: %s (%d)", path.c_str(),
                             strerror(rc), rc);
    }

    // The block holds copies only: the archive run may outlive this sink.
    {
        std::lock_guard<std::mutex> lock(live_->m);
        live_->name = name;
    }
    queue_->async([queue = queue_, directory = directory_, archive = archiveDirectory_, server = logServer_,
                   live = live_, name] {
        queue->assertCurrent();
        std::string liveName;
        {
            std::lock_guard<std::mutex> lock(live->m);
            liveName = live->name;
        }
        archiveLogsIn(directory, archive, fku::StaticLogger("qrmlog", server ? server : getLogServer()), name,
                      liveName);
    });

    unlink(linkPath_.c_str());
    if (symlink(name.c_str(), linkPath_.c_str()) != 0) {
        kestros::log::syslog(kestros::log::kErr, "Error in creating symlink from %s to %s", linkPath_.c_str(),
                             path.c_str());
    }
}

void GlobalLogFile::openUnlessOpen(uint32_t limit) {
    std::lock_guard<std::recursive_mutex> lock(fileMutex_);
    if (fd_ < 0) openNextFile(limit);
}

ssize_t GlobalLogFile::write(const void* bytes, size_t length) {
    std::lock_guard<std::recursive_mutex> lock(fileMutex_);
    if (fd_ < 0) return -1;
    bytesWritten_ += static_cast<uint32_t>(length);
    ssize_t result = ::write(fd_, bytes, length);
    if (bytesWritten_ > limit_) openNextFile(limit_);
    return result;
}

void GlobalLogFile::sync() {
    std::lock_guard<std::recursive_mutex> lock(fileMutex_);
    if (fd_ >= 0) fsync(fd_);
}

void GlobalLogFile::archiveLogs(const std::string& currentName) {
    queue_->assertCurrent();
    std::string liveName;
    {
        std::lock_guard<std::mutex> lock(live_->m);
        liveName = live_->name;
    }
    archiveLogsIn(directory_, archiveDirectory_, logger("qrmlog"), currentName, liveName);
}

namespace {

void archiveLogsIn(const std::string& directory_, const std::string& archiveDirectory_, const fku::StaticLogger& log,
                   const std::string& currentName, const std::string& liveName) {
    constexpr const char* kFilePrefix = GlobalLogFile::kFilePrefix;
    constexpr const char* kLegacyFilePrefix = GlobalLogFile::kLegacyFilePrefix;
    constexpr uint64_t kArchiveLimitBytes = GlobalLogFile::kArchiveLimitBytes;
    {
        ScopedDir dir(directory_);
        if (!dir.dir) {
            log.write(fku::level::kWarning, "Unable to open global logs folder; skipping cleanup");
        } else {
            if (!currentName.empty()) log.write(fku::level::kDebug, "Will skip the current file '" + currentName + "'");
            bool archiveReady = false;
            while (struct dirent* entry = readdir(dir.dir)) {
                const std::string name = entry->d_name;
                std::string destName;
                if (hasPrefix(name, kFilePrefix)) {
                    destName = name;
                } else if (hasPrefix(name, kLegacyFilePrefix)) {
                    destName = kFilePrefix + name.substr(strlen(kLegacyFilePrefix));
                } else {
                    log.write(fku::level::kDebug, " - skipping file '" + name + "', not a recognized prefix");
                    continue;
                }
                const std::string source = directory_ + name;
                const std::string dest = archiveDirectory_ + "/" + destName;
                struct stat st;
                if (stat(source.c_str(), &st) != 0) {
                    log.write(fku::level::kDebug, " - skipping file '" + name + "', unable to stat.");
                    continue;
                }
                if (!S_ISREG(st.st_mode)) {
                    log.write(fku::level::kDebug, " - skipping file '" + name + "', not a regular file.");
                    continue;
                }
                if (!archiveReady) {
                    CreateDirectoriesToPath((archiveDirectory_ + "/").c_str(), getuid(), getgid(), 0755);
                    archiveReady = true;
                }
                if ((!currentName.empty() && name == currentName) || (!liveName.empty() && name == liveName)) {
                    if (link(source.c_str(), dest.c_str()) == 0) {
                        log.write(fku::level::kDebug, " - hard-linked the current file '" + name + "'");
                    } else {
                        int error = errno;
                        if (sameFile(dest, st)) {
                            log.write(fku::level::kDebug,
                                      " - skipping file '" + name + "', this file is already hard-linked.");
                        } else {
                            log.write(fku::level::kError,
                                      "Unable to hard-link " + source + " to " + dest + " with errno " + errnoText(error));
                        }
                    }
                } else if (sameFile(dest, st) ? unlink(source.c_str()) == 0 : rename(source.c_str(), dest.c_str()) == 0) {
                    // rename() between two links of one file does nothing, so an earlier hard link
                    // is finished by dropping the source name.
                    log.write(fku::level::kDebug, " - archived '" + name + "'");
                } else {
                    log.write(fku::level::kError,
                              "Unable to move " + source + " to " + dest + " with errno " + errnoText(errno));
                }
            }
        }
    }

    std::map<std::string, uint64_t> sizes;
    // 64 bits: a few large files must not wrap the sum below the limit.
    uint64_t total = 0;
    {
        ScopedDir dir(archiveDirectory_);
        if (!dir.dir) {
            log.write(fku::level::kWarning, "Unable to open dest path; skipping cleanup");
            return;
        }
        while (struct dirent* entry = readdir(dir.dir)) {
            const std::string name = entry->d_name;
            if (!hasPrefix(name, kFilePrefix)) {
                if (name != "." && name != "..") {
                    log.write(fku::level::kDebug, " - skipping file '" + name + "', not a recognized prefix");
                }
                continue;
            }
            struct stat st;
            if (stat((archiveDirectory_ + "/" + name).c_str(), &st) != 0) {
                log.write(fku::level::kDebug, " - skipping file '" + name + "', unable to stat.");
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                log.write(fku::level::kDebug, " - skipping file '" + name + "', not a regular file.");
                continue;
            }
            sizes[name] = static_cast<uint64_t>(st.st_size);
            total += static_cast<uint64_t>(st.st_size);
        }
    }
    if (total < kArchiveLimitBytes) {
        log.write(fku::level::kInfo, " - total globals size is " + std::to_string(total) + ", no need to trim");
        return;
    }
    log.write(fku::level::kInfo,
              " - total globals size is " + std::to_string(total) + ", too large; trimming older files");
    while (total >= kArchiveLimitBytes && !sizes.empty()) {
        auto oldest = sizes.begin();
        const std::string path = archiveDirectory_ + "/" + oldest->first;
        if (::remove(path.c_str()) == 0) {
            log.write(fku::level::kDebug, " - erased file '" + path + "' due to total size");
        } else {
            log.write(fku::level::kError, "Unable to remove " + path + " with errno " + errnoText(errno));
        }
        total -= oldest->second;
        sizes.erase(oldest);
    }
}

}  // namespace
