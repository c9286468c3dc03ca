#include "Publication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/notify/Broker.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Files.h"
#include "kestros/security/Digest.h"
#include "kestros/scene/Publication.h"

namespace kestros::scene::detail {
namespace {

constexpr const char* kErrorDomain = "kestros.scene.publication";

Error refused(const std::string& what) { return Error(kErrorDomain, 1, what); }

// The kernel's start time of a living process (clock ticks since boot); 0 when it is gone.
uint64_t startTimeOf(int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name may hold spaces and parentheses: fields are counted after its last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    return 0;
}

// Verdicts by pid with the start time they were made for. A publisher that posts and ends at once
// (a tool) is judged once while it runs; its later posts, read after it has ended, keep that
// verdict (no other process can have posted under its pid since, or /proc would name it).
struct Verdicts {
    std::mutex m;
    std::map<int32_t, std::pair<uint64_t, bool>> byPid;
};
Verdicts& verdicts() {
    static Verdicts* v = [] {
        auto* created = new Verdicts;
        // A test's device root has an entitlement table of its own.
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->byPid.clear();
        });
        return created;
    }();
    return *v;
}
constexpr size_t kMaxVerdicts = 256;

}  // namespace

Status mayPublish(int32_t pid) {
    if (pid <= 0) return refused("the poster is unknown");
    if (pid == int32_t(::getpid())) return {};
    auto denied = [&] {
        return refused("pid " + std::to_string(pid) + " is not entitled to publish (" + kScenePublisherEntitlement + ")");
    };
    const uint64_t started = startTimeOf(pid);
    auto& v = verdicts();
    {
        std::lock_guard l(v.m);
        auto it = v.byPid.find(pid);
        if (it != v.byPid.end() && (started == 0 || started == it->second.first))
            return it->second.second ? Status() : Status(denied());
    }
    if (started == 0) return refused("pid " + std::to_string(pid) + " has ended before it could be judged");
    // Read from the kernel's view of the process (its executable) and the installed table, never
    // from what the process says of itself.
    plist::Value entitlements = qpc::entitlementsOfProcess(pid, started);
    const plist::Value* granted = entitlements.get(kScenePublisherEntitlement);
    const bool entitled = granted && granted->isBool() && granted->boolValue();
    // An ending process (a zombie has no executable to judge) is not judged at all.
    std::error_code ec;
    if (!entitled && (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).empty() ||
                      startTimeOf(pid) != started))
        return refused("pid " + std::to_string(pid) + " has ended before it could be judged");
    {
        std::lock_guard l(v.m);
        if (v.byPid.size() >= kMaxVerdicts) v.byPid.clear();
        v.byPid[pid] = {started, entitled};
    }
    return entitled ? Status() : Status(denied());
}

std::optional<uid_t> userOfProcess(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    struct stat st;
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

Status checkPublishedFile(const std::filesystem::path& file, std::optional<uid_t> owner) {
    struct stat fst, dst;
    if (::lstat(file.c_str(), &fst) != 0) return refused("cannot stat " + file.string());
    if (!S_ISREG(fst.st_mode)) return refused(file.string() + " is not a regular file");
    const auto folder = file.parent_path();
    if (::lstat(folder.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
        return refused(folder.string() + " is not a folder");
    if (fst.st_mode & (S_IWGRP | S_IWOTH)) return refused(file.string() + " may be written by others");
    if (dst.st_mode & (S_IWGRP | S_IWOTH)) return refused(folder.string() + " may be written by others");
    if (fst.st_uid != dst.st_uid) return refused(file.string() + " does not belong to its folder's owner");
    if (owner && fst.st_uid != *owner)
        return refused(file.string() + " belongs to user " + std::to_string(fst.st_uid) + ", not the publisher's " +
                       std::to_string(*owner));
    return {};
}

Status replaceRunTimeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return refused("cannot write " + path.string() + ": " + std::strerror(errno));
    auto fail = [&](int err, bool open) {
        if (open) ::close(fd);
        ::unlink(tmp.c_str());
        return refused("cannot write " + path.string() + ": " + std::strerror(err));
    };
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO, true);
        done += size_t(n);
    }
    if (::fchmod(fd, 0644) != 0) return fail(errno, true);
    if (::close(fd) != 0) return fail(errno, false);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno, false);
    return {};
}

Status preparePublishingFolder(const std::filesystem::path& folder) {
    if (auto s = root::createDirectories(folder, 0755); !s) return s;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refused(folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        return refused(folder.string() + " belongs to user " + std::to_string(st.st_uid) + ", not this process's");
    // Readers refuse a folder others may write; this process's own is put right.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && ::chmod(folder.c_str(), 0755) != 0)
        return refused("cannot make " + folder.string() + " 0755");
    return {};
}

}  // namespace kestros::scene::detail

namespace kestros::scene {
namespace {

// Two slots of digests, taken in turn: the latest publication's, and the next one's while it is
// under way (cleared once the next is the latest, so that an earlier file put back matches none).
std::string slotName(const char* vouchingName, uint64_t publication) {
    return std::string(vouchingName) + "." + std::to_string(publication % 2);
}
std::string latestName(const char* vouchingName) { return std::string(vouchingName) + ".latest"; }

}  // namespace

uint64_t publishedFileDigest(std::span<const uint8_t> bytes) {
    const auto d = security::sha256(bytes);
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && i < d.size(); ++i) v = (v << 8) | d[i];
    return v ? v : 1;
}

Status vouchForFile(const char* vouchingName, std::span<const uint8_t> bytes, const std::function<Status()>& putInPlace) {
    auto broker = notify::broker();
    // Counted in the broker, so that a publisher started again goes on from the last publication.
    auto latest = broker->getState(latestName(vouchingName));
    const uint64_t publication = (latest ? *latest : 0) + 1;
    Status vouched = latest ? broker->setState(slotName(vouchingName, publication), publishedFileDigest(bytes))
                            : Status(latest.error());
    // Put in place even when not vouched for: readers then refuse it rather than keep the old one.
    Status placed = putInPlace();
    if (!placed) return placed;
    if (!vouched) return vouched;
    if (auto s = broker->setState(latestName(vouchingName), publication); !s) return s;
    return broker->setState(slotName(vouchingName, publication + 1), 0);
}

namespace detail {

Status checkVouched(const char* vouchingName, std::span<const uint8_t> bytes) {
    auto broker = notify::broker();
    auto latest = broker->getState(latestName(vouchingName));
    if (!latest) return refused("cannot read what the publisher vouched for: " + latest.error().description());
    const uint64_t digest = publishedFileDigest(bytes);
    for (uint64_t publication : {*latest, *latest + 1}) {
        if (publication == 0) continue;
        auto slot = broker->getState(slotName(vouchingName, publication));
        if (!slot) return refused("cannot read what the publisher vouched for: " + slot.error().description());
        if (*slot == digest) return {};
    }
    return refused("its bytes are not the ones the publisher vouched for (" + std::string(vouchingName) + ")");
}

}  // namespace detail
}  // namespace kestros::scene
