#include "kestros/launch/JobRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::launch {

namespace {

// The record is a few entries; anything far larger is not one.
constexpr off_t kMaxRecordBytes = 1 << 20;

bool ownedAndClosed(const struct stat& st, uid_t trustedUid) {
    return (st.st_uid == 0 || st.st_uid == trustedUid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The launcher's users: root, and the device root's owner (who runs it in a checkout) only for a
// reader of another user: to a reader that runs as the root's owner itself, a record of that user
// could be any of its processes' (0 then stands for root alone).
std::optional<uid_t> trustedWriter() {
    const auto owner = root::rootOwner();
    if (!owner) return std::nullopt;
    return *owner == ::geteuid() ? uid_t(0) : *owner;
}

// The device's /var/run is sticky and writable by all, as daemons of every user keep files there:
// others may add files to a sticky folder but not remove or replace one they do not own, so there
// the file's own checks suffice.
bool folderClosed(const struct stat& st, uid_t trustedUid) {
    return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == trustedUid) &&
           ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

}  // namespace

std::filesystem::path jobStatePath() { return root::path("/var/run/com.kestros.launcher.jobs.plist"); }

std::optional<uint64_t> processStartTime(int pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // All of it: the command name (field 2), any process's choice, may hold newlines.
    if (!std::getline(in, stat, '\0')) return std::nullopt;
    // It may hold spaces and parentheses too: the fields after it start at its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, field;
    if (!(fields >> state) || state == "Z" || state == "X") return std::nullopt;
    for (int i = 4; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    char* end = nullptr;
    const uint64_t ticks = std::strtoull(field.c_str(), &end, 10);
    if (end == field.c_str() || *end) return std::nullopt;
    return ticks;
}

std::string bootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

namespace {

std::optional<plist::Value> entryIn(std::string_view text, std::string_view boot, int pid, uint64_t startTime) {
    if (pid <= 0 || startTime == 0 || boot.empty()) return std::nullopt;
    auto v = plist::decode(text);
    if (!v || !v->isDictionary() || v->getString("BootID") != std::string(boot)) return std::nullopt;
    auto list = v->getArray("Jobs");
    if (!list) return std::nullopt;
    for (const auto& e : list->elements())
        if (e.getInt("PID") == int64_t(pid) && e.getUInt("StartTime") == startTime) return e;
    return std::nullopt;
}

// The record's text, when the file and its folder are the launcher's; "" otherwise. The launcher
// runs as root on a device and as the device root's owner in a checkout; a record of any other
// user (the server's own included: any of its processes could have written it) names nothing.
std::string trustedRecordText() {
    const auto writer = trustedWriter();
    if (!writer) return {};
    const uid_t trustedUid = *writer;
    const auto path = jobStatePath();
    // The folder and then the file in it, each checked on what was opened: a rename or a link
    // put there between the check and the read does not pass. The file is never a link.
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return {};
    struct stat st;
    const bool folderOk = ::fstat(dir, &st) == 0 && folderClosed(st, trustedUid);
    int fd = folderOk ? ::openat(dir, path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    ::close(dir);
    if (fd < 0) return {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ownedAndClosed(st, trustedUid) &&
        st.st_size <= kMaxRecordBytes) {
        char buffer[8192];
        for (ssize_t n; off_t(text.size()) <= kMaxRecordBytes && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(n));
    }
    ::close(fd);
    return off_t(text.size()) > kMaxRecordBytes ? std::string() : text;
}

}  // namespace

std::string recordedExecutableIn(std::string_view text, std::string_view boot, int pid, uint64_t startTime) {
    auto e = entryIn(text, boot, pid, startTime);
    auto exe = e ? e->getString("Executable") : std::nullopt;
    // The kernel's names are absolute; anything else is no name.
    return exe && !exe->empty() && exe->front() == '/' && exe->find('\0') == std::string::npos ? *exe : std::string();
}

std::optional<RecordedFile> recordedFileIn(std::string_view text, std::string_view boot, int pid, uint64_t startTime) {
    auto e = entryIn(text, boot, pid, startTime);
    if (!e) return std::nullopt;
    auto device = e->getUInt("Device");
    auto inode = e->getUInt("Inode");
    if (!device || !inode || *inode == 0) return std::nullopt;
    return RecordedFile{*device, *inode};
}

std::string recordedExecutableOf(int pid, uint64_t startTime) {
    if (pid <= 0 || startTime == 0) return {};
    const std::string text = trustedRecordText();
    return text.empty() ? std::string() : recordedExecutableIn(text, bootId(), pid, startTime);
}

std::optional<RecordedFile> recordedFileOf(int pid, uint64_t startTime) {
    if (pid <= 0 || startTime == 0) return std::nullopt;
    const std::string text = trustedRecordText();
    return text.empty() ? std::nullopt : recordedFileIn(text, bootId(), pid, startTime);
}

}  // namespace kestros::launch
