#include "QRM/Source/Common/QRMStatsLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace {

QRMLock& statsLock() {
    static QRMLock* lock = new QRMLock("stats log lock");
    return *lock;
}

std::mutex gInstanceMutex;
std::unique_ptr<QRMStatsLog> gInstance;

std::string homeDirectory() {
    const char* home = GetWirelessUserDirectory();
    return home ? home : kestros::root::path("/var/wireless").string();
}

void logMisc(const char* format, const std::string& a) {
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleMisc);
    if (logger.enabled(fku::level::kInfo)) logger.logf(fku::level::kInfo, format, a.c_str());
}

// Opens for writing without following a link planted at the path.
kestros::root::UniqueFd openForWriting(const std::string& path, int extraFlags) {
    return kestros::root::UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0644));
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

QRMStatsLog& QRMStatsLog::instance() {
    static std::once_flag resetOnce;
    std::call_once(resetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gInstanceMutex);
            gInstance.reset();
        });
    });
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance) gInstance.reset(new QRMStatsLog());
    return *gInstance;
}

QRMStatsLog::QRMStatsLog() {
    QRMLockGuard guard(statsLock());
    bool stored = true;
    if (QRMPersistentProperties::getByte("QRMStatsLog::fEnabled", stored)) enabled_ = stored;
    if (enabled_) checkDay(getLocalDateTime());
}

std::string QRMStatsLog::livePath() const { return homeDirectory() + "/Library/Logs/log-bb-live-stats.txt"; }

std::string QRMStatsLog::datedPath(int year, int month, int day) const {
    char name[256];
    snprintf(name, sizeof name, "%s/Library/Logs/Baseband/log-bb-%d-%2.2d-%2.2d-stats.txt", homeDirectory().c_str(),
             year, month, day);
    return name;
}

std::string QRMStatsLog::formatTimeZone(int utcOffsetMinutes, bool daylightSaving) {
    // "-" only from a whole hour west of UTC on; the minutes of the offset are not shown.
    int wholeHours = std::abs(utcOffsetMinutes) / 60;
    return fmt::format("{}{:04d} {}", utcOffsetMinutes <= -60 ? '-' : '+', wholeHours * 100,
                       daylightSaving ? "DST" : "ST");
}

void QRMStatsLog::log(unsigned module, const char* format, ...) {
    QRMLockGuard guard(statsLock());
    if (!enabled_) return;
    LocalDateTime now = getLocalDateTime();
    checkDay(now);

    char line[kLineLength + 1];
    std::string zone = formatTimeZone(now.utcOffsetMinutes, now.daylightSaving);
    int prefix = snprintf(line, sizeof line - 1, "%d:%2.2d:%2.2d %s [%s] ", now.hour, now.minute, now.second,
                          zone.c_str(), QRMLogModuleName(module));
    bool cut = false;
    size_t length;
    if (prefix < 0 || static_cast<size_t>(prefix) >= kLineLength) {
        cut = true;
        length = kLineLength - 1;
    } else {
        va_list args;
        va_start(args, format);
        int text = vsnprintf(line + prefix, kLineLength - static_cast<size_t>(prefix), format, args);
        va_end(args);
        if (text < 0 || static_cast<size_t>(prefix + text) >= kLineLength) {
            cut = true;
            length = kLineLength - 1;
        } else {
            length = static_cast<size_t>(prefix + text);
        }
    }
    line[length++] = '\n';

    const size_t markerLength = std::strlen(kTruncatedMarker);
    size_t needed = length + (cut ? markerLength : 0);
    QRM_ASSERT(needed < kBufferLength);
    bool flushAfter = kBufferLength - used_ < needed;
    if (flushAfter) flushLocked();
    std::memcpy(buffer_.data() + used_, line, length);
    used_ += length;
    if (cut) {
        std::memcpy(buffer_.data() + used_, kTruncatedMarker, markerLength);
        used_ += markerLength;
    }
    if (flushAfter) flushLocked();
}

void QRMStatsLog::flush() {
    QRMLockGuard guard(statsLock());
    flushLocked();
}

void QRMStatsLog::flushLocked() {
    QRM_ASSERT((statsLock()).isLocked());
    if (!enabled_ || used_ == 0) return;
    std::string live = livePath();
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleMisc);
    if (logger.enabled(fku::level::kInfo))
        logger.logf(fku::level::kInfo, "flushing stats file %s(%u bytes)", live.c_str(), static_cast<unsigned>(used_));
    kestros::root::UniqueFd fd = openForWriting(live, O_APPEND);
    if (fd.valid()) writeAll(fd.get(), buffer_.data(), used_);
    used_ = 0;
}

void QRMStatsLog::checkDay(const LocalDateTime& now) {
    QRM_ASSERT((statsLock()).isLocked());
    if (!dateSet_ && readDate()) dateSet_ = true;
    std::string live = livePath();
    if (dateSet_) {
        fku::StaticLogger misc = makeStaticLogger(kQRMLogModuleMisc);
        if (misc.enabled(fku::level::kInfo))
            misc.logf(fku::level::kInfo, "current stats file open for %d-%2.2d-%2.2d", year_, month_, day_);
        if (year_ == now.year && month_ == now.month && day_ == now.day) return;
        flushLocked();
        std::string dated = datedPath(year_, month_, day_);
        kestros::root::createDirectories(std::filesystem::path(dated).parent_path(), 0755);
        fku::StaticLogger ma = makeStaticLogger(kQRMLogModuleMa);
        if (rename(live.c_str(), dated.c_str()) != 0) {
            int error = errno;
            ma.logf(fku::level::kInfo, "failed to rename %s to %s (%s)", live.c_str(), dated.c_str(),
                    std::strerror(error));
            unlink(live.c_str());
        } else {
            ma.logf(fku::level::kInfo, "renamed %s -> %s", live.c_str(), dated.c_str());
        }
        logMisc("just rotated the stats file; let's make a new one%s", "");
        dateSet_ = false;
    } else {
        unlink(live.c_str());
    }
    createLiveFile(now);
}

bool QRMStatsLog::readDate() {
    // Only the three header lines matter; they fit well within the first kilobyte.
    kestros::root::UniqueFd fd(open(livePath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    char head[1024];
    ssize_t n = read(fd.get(), head, sizeof head);
    if (n <= 0) return false;
    std::string content(head, static_cast<size_t>(n));
    size_t first = content.find('\n');
    size_t second = first == std::string::npos ? first : content.find('\n', first + 1);
    if (second == std::string::npos) return false;
    std::string third = content.substr(second + 1, content.find('\n', second + 1) - second - 1);
    if (third.rfind("Date=", 0) != 0 || third.size() < 15) return false;
    auto number = [&](size_t pos, size_t len, int& out) {
        out = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (third[i] < '0' || third[i] > '9') return false;
            out = out * 10 + (third[i] - '0');
        }
        return true;
    };
    int y, m, d;
    if (!number(5, 4, y) || !number(10, 2, m) || !number(13, 2, d)) return false;
    year_ = y;
    month_ = m;
    day_ = d;
    return true;
}

void QRMStatsLog::createLiveFile(const LocalDateTime& now) {
    std::string live = livePath();
    kestros::root::createDirectories(std::filesystem::path(live).parent_path(), 0755);
    kestros::root::UniqueFd fd = openForWriting(live, O_TRUNC);
    logMisc("created stats file, and it's %s", fd.valid() ? "good" : "bad");
    if (!fd.valid()) return;
    // Both versions are the radio module's own (empty without a baseband), not the device's build.
    QRMRadioModule* radio = getRadioModule();
    std::string header = fmt::format("Version=4\nIncidentIdentifier={}\nDate={}-{:02d}-{:02d};AP={};BB={};Model={};Machine={}\n",
                                     kestros::UUID::random().string(), now.year, now.month, now.day,
                                     radio ? radio->getOsVersion() : "", radio ? radio->getFirmwareVersion() : "",
                                     getHardwareModel(), getProductType());
    bool good = writeAll(fd.get(), header.data(), header.size());
    year_ = now.year;
    month_ = now.month;
    day_ = now.day;
    dateSet_ = true;
    logMisc("wrote stats file header, and it's %s", good ? "good" : "bad");
}
