#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleOverlay.h"
#include "kestros/fku/HttpRequest.h"
#include "kestros/net/HttpGet.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/security/Digest.h"

namespace fs = std::filesystem;
namespace plist = kestros::plist;

namespace {
std::string cut(std::string text) {
    if (text.size() > kMaxHelperPathBytes) text.resize(kMaxHelperPathBytes);
    return text;
}

bool lexists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isRealDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Owner of everything below path (path included), never following links.
int lchownTree(const std::string& path, uid_t uid, gid_t gid) {
    int result = ::lchown(path.c_str(), uid, gid) == 0 ? 0 : errno;
    if (!isRealDirectory(path)) return result;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec))
        if (::lchown(it->path().c_str(), uid, gid) != 0) result = errno;
    return result;
}

// One step: rename for a move, a copy that keeps links as links for a copy.
int placeItem(const std::string& source, const std::string& target, bool copy) {
    std::error_code ec;
    if (copy)
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    else
        fs::rename(source, target, ec);
    return ec ? (ec.value() ? ec.value() : 5) : 0;
}
}  // namespace

bool ScopedReleasePool::fileExists(const std::string& path) const {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

int ScopedReleasePool::removeFileAtPath(const std::string& path) const {
    std::error_code ec;
    if (!lexists(path)) return ENOENT;
    fs::remove_all(path, ec);
    return ec ? ec.value() : 0;
}

bool mergeItemInto(const std::string& source, const std::string& target, bool copy, uid_t uid, gid_t gid) {
    if (placeItem(source, target, copy) == 0) return lchownTree(target, uid, gid) == 0 || ::geteuid() != 0;
    if (!isRealDirectory(source)) return false;
    bool ok = true;
    std::error_code ec;
    std::vector<std::string> subPaths;
    for (fs::recursive_directory_iterator it(source, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec))
        subPaths.push_back(fs::relative(it->path(), source, ec).string());
    if (ec) ok = false;
    for (const auto& sub : subPaths) {
        const std::string s = source + "/" + sub;
        const std::string t = target + "/" + sub;
        if (isRealDirectory(s)) {
            fs::create_directories(t, ec);
            if (ec) ok = false;
            continue;
        }
        if (lexists(t) && !isRealDirectory(t)) ::unlink(t.c_str());
        fs::create_directories(fs::path(t).parent_path(), ec);
        if (ec || placeItem(s, t, copy) != 0) {
            ok = false;
            continue;
        }
        (void)::lchown(t.c_str(), uid, gid);
    }
    if (!copy) {
        // Inner folders first: rmdir removes only what the move emptied.
        for (auto it = subPaths.rbegin(); it != subPaths.rend(); ++it)
            if (isRealDirectory(source + "/" + *it)) ::rmdir((source + "/" + *it).c_str());
        ::rmdir(source.c_str());
    }
    return ok;
}

int ScopedReleasePool::moveOrCopyItem(const std::string& source, const std::string& destination, uid_t uid,
                                      gid_t gid, bool copy) const {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return -1;
    if (!lexists(destination)) {
        const int r = placeItem(source, destination, copy);
        if (r != 0) return r;
        // The copy gets the owner; the source keeps its own.
        (void)lchownTree(destination, uid, gid);
        return 0;
    }
    std::string target = destination;
    if (isRealDirectory(destination)) {
        target = destination + "/" + fileNameOfPath(source);
        if (lexists(target) && !isRealDirectory(target)) ::unlink(target.c_str());
    } else {
        if (S_ISDIR(st.st_mode)) return 17;
        ::unlink(destination.c_str());
    }
    return mergeItemInto(source, target, copy, uid, gid) ? 0 : EIO;
}

int ScopedReleasePool::copyItemAsCurrentUser(const std::string& source, const std::string& destination) const {
    return moveOrCopyItem(source, destination, ::geteuid(), ::getegid(), true);
}

int ScopedReleasePool::createDirectory(const std::string& path, mode_t mode, bool intermediate) const {
    return createDirectoryWithAttributes(path, mode, "", "", intermediate);
}

int ScopedReleasePool::createDirectoryWithAttributes(const std::string& path, mode_t mode, const std::string& owner,
                                                     const std::string& group, bool intermediate) const {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (!owner.empty()) {
        auto u = kestros::root::user(owner);
        if (!u) return EINVAL;
        uid = u->uid;
    }
    if (!group.empty()) {
        // An account's own group carries its name.
        if (auto u = kestros::root::user(group)) gid = u->gid;
        else if (const struct group* g = ::getgrnam(group.c_str())) gid = g->gr_gid;
        else return EINVAL;
    }
    std::error_code ec;
    if (intermediate) fs::create_directories(fs::path(path).parent_path(), ec);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
    if (::chmod(path.c_str(), mode) != 0) return errno;
    if ((!owner.empty() || !group.empty()) && ::lchown(path.c_str(), uid, gid) != 0) return errno;
    return 0;
}

namespace {
int setAttributesOn(const std::string& path, const plist::Value& attributes) {
    const plist::Value* owner = attributes.get(kFileOwnerAccountID);
    const plist::Value* group = attributes.get(kFileGroupOwnerAccountID);
    const plist::Value* mode = attributes.get(kFilePosixPermissions);
    if ((owner && owner->isNumber()) || (group && group->isNumber())) {
        const uid_t uid = owner && owner->isNumber() ? static_cast<uid_t>(owner->asInt64()) : static_cast<uid_t>(-1);
        const gid_t gid = group && group->isNumber() ? static_cast<gid_t>(group->asInt64()) : static_cast<gid_t>(-1);
        if (::lchown(path.c_str(), uid, gid) != 0) return errno;
    }
    if (mode && mode->isNumber()) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno;
        if (!S_ISLNK(st.st_mode) && ::chmod(path.c_str(), static_cast<mode_t>(mode->asInt64()) & 07777) != 0)
            return errno;
    }
    return 0;
}
}  // namespace

int ScopedReleasePool::setAttributesRecursively(const std::string& path, const plist::Value& attributes) const {
    if (!lexists(path)) return 5;
    if (!isRealDirectory(path)) return setAttributesOn(path, attributes);
    int last = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec))
        if (int r = setAttributesOn(it->path().string(), attributes)) last = r;
    if (int r = setAttributesOn(path, attributes)) return r;
    return last;
}

int ScopedReleasePool::setOwnerOfPath(const std::string& path, uid_t uid, gid_t gid, bool recursive) const {
    if (!recursive) return ::lchown(path.c_str(), uid, gid);
    return setAttributesRecursively(path, plist::Value::dictionary({{kFileOwnerAccountID, plist::Value(int64_t(uid))},
                                                                    {kFileGroupOwnerAccountID, plist::Value(int64_t(gid))}}));
}

std::string ScopedReleasePool::fileNameOfPath(const std::string& path) const {
    std::string p = cut(path);
    if (p.empty()) return ".";  // as basename: a metric names the archive "." when none was saved
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos || p == "/" ? p : p.substr(slash + 1);
}

std::string ScopedReleasePool::directoryOfPath(const std::string& path) const {
    std::string p = cut(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string ScopedReleasePool::resolvedPath(const std::string& path) const {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string ScopedReleasePool::readSymbolicLink(const std::string& path) const {
    char buffer[1024];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

int ScopedReleasePool::listDirectory(const std::string& path, std::vector<std::string>& out, bool fullPaths) const {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(fullPaths ? path + "/" + it->path().filename().string() : it->path().filename().string());
    if (ec) return ec.value();
    out = std::move(names);
    return 0;
}

std::optional<plist::Value> ScopedReleasePool::copyDictionaryFromFile(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxBundleFileBytes)
        return std::nullopt;
    auto v = plist::readFile(path);
    if (!v || !v->isDictionary()) return std::nullopt;
    return std::move(*v);
}

std::optional<std::vector<uint8_t>> ScopedReleasePool::copyDataFromFile(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxBundleFileBytes)
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > kMaxBundleFileBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

bool ScopedReleasePool::writeDictionaryToFile(const std::string& path, const plist::Value* dictionary) const {
    // XML: generated carrier files are read by people and by other programs alike.
    if (!dictionary || !dictionary->isDictionary()) return false;
    auto xml = plist::encodeXml(*dictionary);
    if (!xml) return false;
    const std::vector<uint8_t> bytes(xml->begin(), xml->end());
    return writeDataToFile(path, &bytes);
}

bool ScopedReleasePool::writeDataToFile(const std::string& path, const std::vector<uint8_t>* data) const {
    if (!data || path.empty()) return false;
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < data->size()) {
        const ssize_t n = ::write(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool ScopedReleasePool::createEmptyFile(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {
bool trustedOwner(uid_t uid) {
    if (uid == 0 || uid == ::geteuid()) return true;
    const auto owner = kestros::root::rootOwner();
    return owner && *owner == uid;
}

std::string describeOwner(const struct stat& st) {
    return "owner " + std::to_string(st.st_uid) + ", mode " + std::to_string(st.st_mode & 07777);
}

// What the check found about one carrier file. The file is opened by its resolved path and
// judged by the descriptor, so a link swapped after the check changes nothing.
struct CarrierFileCheck {
    int fd = -1;                 // open while the file itself could be opened and examined
    std::string reason;          // empty when every test passes; "missing" for no file
    bool ownershipOnly = false;  // refused by the file's owner or mode test alone
    fs::path resolved;
    struct stat st {};  // of the file opened, when it could be examined
};

CarrierFileCheck checkCarrierFile(const std::string& path) {
    CarrierFileCheck check;
    std::string& reason = check.reason;
    if (path.empty()) {
        reason = "missing";
        return check;
    }
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) {
        reason = "missing";
        return check;
    }
    check.resolved = buffer;
    const fs::path& resolved = check.resolved;
    std::error_code ec;
    const fs::path rootPath = fs::canonical(kestros::root::deviceRoot(), ec);
    if (ec) {
        reason = "the device root cannot be resolved";
        return check;
    }
    const auto [end, unused] = std::mismatch(rootPath.begin(), rootPath.end(), resolved.begin(), resolved.end());
    (void)unused;
    if (end != rootPath.end()) {
        reason = "it resolves to " + resolved.string() + ", outside the device root";
        return check;
    }
    const int fd = ::open(buffer, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = "it cannot be opened: " + std::to_string(errno);
        return check;
    }
    struct stat& st = check.st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = resolved.string() + " is not a regular file";
    } else if (static_cast<size_t>(st.st_size) > kMaxBundleFileBytes) {
        reason = resolved.string() + " is too large";
    } else {
        check.fd = fd;
        check.ownershipOnly = true;
        if (!trustedOwner(st.st_uid)) {
            reason = resolved.string() + " belongs to another user (" + describeOwner(st) + ")";
        } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
            reason = resolved.string() + " is writable by others (" + describeOwner(st) + ")";
        }
        // The folders above are not judged: the bytes are read from the file opened here, which
        // only root or the daemon's user wrote. Another user's folder (mobile's preferences, where
        // an administrator writes the read-only overrides as root) lets that user choose among
        // such files, not change what one says.
        if (reason.empty()) check.ownershipOnly = false;
        return check;
    }
    ::close(fd);
    return check;
}

// The file's bytes, at most one more than the limit (so an oversized file shows as such).
std::vector<uint8_t> readAll(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > kMaxBundleFileBytes) break;
    }
    return bytes;
}

constexpr const char* kOverlayRecordDomain = "com.quillon.telvane.carrier_overlays";

bool isInOverlayFolder(const fs::path& resolved) {
    const std::string folder = overlayFolder();
    if (folder.empty()) return false;
    std::error_code ec;
    const fs::path canonicalFolder = fs::canonical(folder, ec);
    return !ec && resolved.parent_path() == canonicalFolder;
}

// The record is read from disk each time (a restarted daemon sees what it wrote before), and
// only when the record itself passes the carrier-file test: it lives in this daemon's home.
std::optional<plist::Value> readOverlayRecord() {
    auto file = kestros::prefs::domainPath(kOverlayRecordDomain, "_wireless", kestros::prefs::kAnyHost);
    if (!file.ok()) return std::nullopt;
    CarrierFileCheck check = checkCarrierFile(file->string());
    if (check.fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes = readAll(check.fd);
    ::close(check.fd);
    if (!check.reason.empty()) {
        makeStaticLogger("cb.trust").write(fku::level::kError,
                                           "Ignoring the overlay record " + file->string() + ": " + check.reason);
        return std::nullopt;
    }
    auto v = plist::decode(std::span<const uint8_t>(bytes.data(), bytes.size()));
    if (!v || !v->isDictionary()) return std::nullopt;
    return std::move(*v);
}

// The bytes of a checked file, or none with the reason. A file in the overlay folder refused by
// the owner or mode test alone is taken when its bytes are those this daemon recorded writing
// at that path: the helper that moves it there makes it the mobile user's.
std::optional<std::vector<uint8_t>> readCheckedCarrierBytes(const CarrierFileCheck& check, std::string& reason,
                                                            bool logOverlay, bool* byDigest = nullptr) {
    reason = check.reason;
    if (check.fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes = readAll(check.fd);
    ::close(check.fd);
    if (bytes.size() > kMaxBundleFileBytes) {
        reason = check.resolved.string() + " is too large";
        return std::nullopt;
    }
    if (reason.empty()) return bytes;
    if (!check.ownershipOnly || !isInOverlayFolder(check.resolved)) return std::nullopt;
    const fku::StaticLogger log = makeStaticLogger("cb.trust");
    const auto record = readOverlayRecord();
    const plist::Value* recorded = record ? record->get(check.resolved.string()) : nullptr;
    if (!recorded || !recorded->isData()) {
        reason += "; no overlay file this daemon wrote is recorded at that path";
        return std::nullopt;
    }
    const auto digest = kestros::security::sha256(std::span<const uint8_t>(bytes.data(), bytes.size()));
    const auto& expected = recorded->dataValue();
    if (!kestros::security::constantTimeEqual(std::span<const uint8_t>(digest.data(), digest.size()),
                                              std::span<const uint8_t>(expected.data(), expected.size()))) {
        reason += "; its contents are not those of the overlay file this daemon wrote there";
        return std::nullopt;
    }
    if (logOverlay)
        log.write(fku::level::kInfo, "Taking the overlay carrier file " + check.resolved.string() +
                                         " by its recorded digest (" + reason + ")");
    reason.clear();
    if (byDigest) *byDigest = true;
    return bytes;
}

std::optional<std::vector<uint8_t>> readTrustedCarrierBytes(const std::string& path, std::string& reason,
                                                            bool logOverlay) {
    return readCheckedCarrierBytes(checkCarrierFile(path), reason, logOverlay);
}

std::optional<plist::Value> decodeTrustedCarrierBytes(const std::string& path,
                                                      const std::optional<std::vector<uint8_t>>& bytes,
                                                      const std::string& reason) {
    if (!bytes) {
        if (reason != "missing")
            makeStaticLogger("cb.trust").write(fku::level::kError,
                                               "Refusing the carrier file " + path + ": " + reason);
        return std::nullopt;
    }
    auto v = plist::decode(std::span<const uint8_t>(bytes->data(), bytes->size()));
    if (!v || !v->isDictionary()) return std::nullopt;
    return std::move(*v);
}

int64_t nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }
}  // namespace

bool recordOverlayCarrierFile(const std::string& path, std::span<const uint8_t> bytes) {
    const fku::StaticLogger log = makeStaticLogger("cb.trust");
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) {
        log.write(fku::level::kError, "Cannot record the overlay carrier file " + path + ": it is missing");
        return false;
    }
    const auto digest = kestros::security::sha256(bytes);
    plist::Dictionary toSet;
    toSet.set(buffer, plist::Value::data(std::vector<uint8_t>(digest.begin(), digest.end())));
    // Entries of overlay files that are gone are dropped, so the record does not grow.
    std::vector<std::string> toRemove;
    if (auto record = readOverlayRecord())
        for (const auto& [key, value] : record->entries()) {
            std::error_code ec;
            if (key != buffer && !fs::exists(key, ec)) toRemove.push_back(key);
        }
    const auto status = kestros::prefs::setMultiple(toSet.freeze(), toRemove, kOverlayRecordDomain, "_wireless",
                                                    kestros::prefs::kAnyHost);
    if (!status.ok()) {
        log.write(fku::level::kError, "Cannot record the overlay carrier file " + std::string(buffer));
        return false;
    }
    log.write(fku::level::kInfo, "Recorded the digest of the overlay carrier file " + std::string(buffer));
    return true;
}

std::string carrierFileRefusal(const std::string& path) {
    std::string reason;
    readTrustedCarrierBytes(path, reason, false);
    return reason;
}

std::optional<plist::Value> copyTrustedCarrierDictionary(const std::string& path) {
    std::string reason;
    const auto bytes = readTrustedCarrierBytes(path, reason, true);
    return decodeTrustedCarrierBytes(path, bytes, reason);
}

std::optional<plist::Value> TrustedCarrierFileCache::copy(const std::string& path) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t readStart = nanoseconds(now);
    const CarrierFileCheck check = checkCarrierFile(path);
    const Stamp stamp{check.st.st_dev, check.st.st_ino, check.st.st_size, nanoseconds(check.st.st_mtim),
                      nanoseconds(check.st.st_ctim)};
    auto it = entries_.find(path);
    if (check.fd >= 0 && it != entries_.end() && it->second.stamp == stamp &&
        it->second.resolved == check.resolved.string()) {
        // The same file as last time, judged again now: taken on the same grounds, its bytes are
        // the ones parsed then.
        const bool taken = check.reason.empty() ||
                           (it->second.byDigest && check.ownershipOnly && isInOverlayFolder(check.resolved));
        if (taken) {
            ::close(check.fd);
            return it->second.dict;
        }
    }
    if (it != entries_.end()) entries_.erase(it);
    std::string reason;
    bool byDigest = false;
    const auto bytes = readCheckedCarrierBytes(check, reason, true, &byDigest);
    if (bytes) ++parses_;
    auto dict = decodeTrustedCarrierBytes(path, bytes, reason);
    // Times are only as fine as the file system's clock: a file changed that recently may change
    // again without any of them moving, so it is read afresh until it is older.
    const int64_t settled = readStart - kSettleNanoseconds;
    if (dict && stamp.mtimeNs < settled && stamp.ctimeNs < settled) {
        if (entries_.size() >= kMaxEntries) entries_.clear();
        entries_.emplace(path, Entry{stamp, check.resolved.string(), byDigest, *dict});
    }
    return dict;
}

std::optional<plist::Value> copyDictionaryAtPath(const std::string& path) {
    const fku::StaticLogger log = makeStaticLogger("cb.network");
    if (path.empty()) {
        log.logf(fku::level::kNotice, "Failed to get the URL for the file %s", path.c_str());
        return std::nullopt;
    }
    auto dict = ScopedReleasePool().copyDictionaryFromFile(path);
    if (!dict) log.write(fku::level::kNotice, "Failed to load the file: " + path);
    return dict;
}

std::optional<plist::Value> copyPreferenceValue(const std::string& domain, const std::string& key,
                                                const std::optional<plist::Value>& fallback) {
    auto v = kestros::prefs::copyValue(key, domain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    return v ? v : fallback;
}

void setPreferenceValue(const std::string& domain, const std::string& key, const std::optional<plist::Value>& value) {
    kestros::prefs::setValue(key, value, domain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(domain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
}

std::optional<plist::Value> copyDeviceSpecificPreference(const std::string& key, const std::optional<plist::Value>& fallback) {
    return copyPreferenceValue(kDeviceSpecificDomain, key, fallback);
}
void setDeviceSpecificPreference(const std::string& key, const std::optional<plist::Value>& value) {
    setPreferenceValue(kDeviceSpecificDomain, key, value);
}
std::optional<plist::Value> copyDeviceSpecificPreferenceNoBackup(const std::string& key,
                                                                 const std::optional<plist::Value>& fallback) {
    return copyPreferenceValue(kDeviceSpecificDomain, key, fallback);
}
void setDeviceSpecificPreferenceNoBackup(const std::string& key, const std::optional<plist::Value>& value) {
    setPreferenceValue(kDeviceSpecificDomain, key, value);
}
std::optional<plist::Value> copyCarrierBundlePreference(const std::string& key, const std::optional<plist::Value>& fallback) {
    return copyPreferenceValue(kCarrierBundlePreferenceDomain, key, fallback);
}
void setCarrierBundlePreference(const std::string& key, const std::optional<plist::Value>& value) {
    setPreferenceValue(kCarrierBundlePreferenceDomain, key, value);
}
void setCarrierBundlePreferenceWithPlaceholder(const std::string& key, const std::optional<plist::Value>& value) {
    setPreferenceValue(kCarrierBundlePreferenceDomain, "Placeholder", plist::Value("PlaceholderValue"));
    setPreferenceValue(kCarrierBundlePreferenceDomain, key, value);
}

namespace {

class DeviceRootFileOps final : public MobileFileOps {
public:
    int linkBundle(const std::string& target, const std::string& linkPath, const std::string&) override {
        const std::string t = cut(target), l = cut(linkPath);
        if (t.empty() || l.empty()) return EINVAL;
        struct stat st {};
        if (::lstat(l.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return EISDIR;
            if (::unlink(l.c_str()) != 0) return errno;
        }
        std::error_code ec;
        fs::create_directories(fs::path(l).parent_path(), ec);
        return ::symlink(t.c_str(), l.c_str()) == 0 ? 0 : errno;
    }
    int removePath(const std::string& path, const std::string&) override {
        const std::string p = cut(path);
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return errno;
        if (S_ISDIR(st.st_mode)) return ::rmdir(p.c_str()) == 0 ? 0 : errno;
        return ::unlink(p.c_str()) == 0 ? 0 : errno;
    }
    int copyFile(const std::string& sourceDirectory, const std::string& destinationDirectory,
                 const std::string& name) override {
        if (!isSafeBundleFileName(name)) return EINVAL;
        const std::string from = cut(sourceDirectory + "/" + name), to = cut(destinationDirectory + "/" + name);
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) return errno;
        std::error_code ec;
        fs::create_directories(destinationDirectory, ec);
        const std::string temp = to + ".tmp";
        const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (out < 0) {
            const int err = errno;
            ::close(in);
            return err;
        }
        int result = ::fchmod(out, 0644) == 0 ? 0 : errno;
        char buffer[8192];
        while (result == 0) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = errno;
            if (n <= 0) break;
            if (::write(out, buffer, static_cast<size_t>(n)) != n) result = EIO;
        }
        ::close(in);
        if (::close(out) != 0 && result == 0) result = errno;
        if (result == 0 && ::rename(temp.c_str(), to.c_str()) != 0) result = errno;
        if (result != 0) ::unlink(temp.c_str());
        return result;
    }
};

class HelperFileOps final : public MobileFileOps {
public:
    explicit HelperFileOps(TVNHelperRef helper) : helper_(std::move(helper)) {}
    // False once the helper's session is gone (the helper exited or was restarted).
    bool connected() const { return TVNHelperGetServerMachPort(helper_) != 0; }
    int linkBundle(const std::string& target, const std::string& linkPath, const std::string& domain) override {
        return code(TVNHelperLinkBundle(helper_, cut(target).c_str(), cut(linkPath).c_str(), domain.c_str()));
    }
    int removePath(const std::string& path, const std::string& domain) override {
        return code(TVNHelperLinkBundle(helper_, cut(path).c_str(), domain.c_str()));
    }
    int copyFile(const std::string& sourceDirectory, const std::string& destinationDirectory,
                 const std::string& name) override {
        bool success = false;
        auto r = TVNHelperCopyFile(helper_, cut(sourceDirectory).c_str(), cut(destinationDirectory).c_str(),
                                   name.c_str(), &success);
        return r.ok() ? (success ? 0 : EIO) : code(r);
    }

private:
    static int code(const TVNHelperResult& r) { return r.ok() ? 0 : (r.code ? r.code : EIO); }
    TVNHelperRef helper_;
};

struct OpsState {
    std::mutex mutex;
    std::shared_ptr<MobileFileOps> ops;  // a test's
    std::shared_ptr<HelperFileOps> helper;
    bool none = false;
};
OpsState& opsState() {
    static auto* state = new OpsState();
    return *state;
}

}  // namespace

std::shared_ptr<MobileFileOps> makeDeviceRootFileOps() { return std::make_shared<DeviceRootFileOps>(); }

std::shared_ptr<MobileFileOps> getMobileFileOps() {
    auto& s = opsState();
    std::lock_guard lock(s.mutex);
    if (s.none) return nullptr;
    if (s.ops) return s.ops;
    if (s.helper && s.helper->connected()) return s.helper;
    // Looked up again on every use: the mobile user's files are changed only by the mobile user's
    // helper, never by this daemon itself, and a helper that comes up later is taken then.
    s.helper.reset();
    TVNHelperRef helper = getMobileHelper();
    if (!helper || TVNHelperGetServerMachPort(helper) == 0) {
        makeStaticLogger("cb.bun").log(fku::level::kInfo,
                                       "No mobile helper; the mobile user's bundle files are left as they are");
        return nullptr;
    }
    s.helper = std::make_shared<HelperFileOps>(std::move(helper));
    return s.helper;
}

void setMobileFileOpsForTesting(std::shared_ptr<MobileFileOps> ops, bool none) {
    auto& s = opsState();
    std::lock_guard lock(s.mutex);
    s.ops = std::move(ops);
    s.none = none;
}

bool fetchURLData(const std::string& url, std::vector<uint8_t>& data) {
    data.clear();
    const fku::StaticLogger log = makeStaticLogger("cb.network");
    kestros::net::HttpGetOptions options;
    options.maxBodyBytes = kMaxFetchBytes;
    options.headers = {{"Accept-Encoding", "compress, gzip"}};
    auto response = kestros::net::httpGet(url, options);
    if (!response) {
        log.write(fku::level::kNotice, "Failed to fetch " + url + ": " + response.error().description());
        return false;
    }
    if (response->status != 200) {
        log.write(fku::level::kNotice, "Failed to fetch " + url + ": status " + std::to_string(response->status));
        return false;
    }
    auto encoding = response->header.field("Content-Encoding");
    std::string lowered = encoding.value_or("");
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.empty() || lowered == "identity") {
        data = std::move(response->body);
        log.logf(fku::level::kInfo, "File %s retrieved, file size: %zu\n", url.c_str(), data.size());
        return true;
    }
    if (lowered.find("gzip") == std::string::npos) {
        log.write(fku::level::kNotice, "Unsupported content encoding " + *encoding + " of " + url);
        return false;
    }
    auto decoded = kestros::fku::Http::gzipDecompress(response->body, kMaxDecodedBytes);
    if (!decoded) {
        log.write(fku::level::kNotice, "Failed to decode the gzip body of " + url);
        return false;
    }
    log.logf(fku::level::kInfo, "File %s retrieved, compressed size: %zu, decompressed size: %zu", url.c_str(),
             response->body.size(), decoded->size());
    data = std::move(*decoded);
    return true;
}

std::optional<plist::Value> loadFileData(const std::string& url, bool fromFile) {
    std::optional<plist::Value> result;
    if (fromFile) {
        result = ScopedReleasePool().copyDictionaryFromFile(url);
    } else {
        std::vector<uint8_t> bytes;
        if (fetchURLData(url, bytes) && !bytes.empty()) {
            auto decoded = plist::decode(std::span<const uint8_t>(bytes));
            if (decoded) result = std::move(*decoded);
        }
    }
    if (!result) makeStaticLogger("cb.network").write(fku::level::kNotice, "Failed to load the file: " + url);
    return result;
}
