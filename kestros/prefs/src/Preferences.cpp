/*
 * Stores preference domains as property-list files and answers reads from a per-process cache. A
 * read resolves domain, user and host to a path, loads that file once and then works from memory;
 * the synchronize functions compare file stamps and reload on a difference. A write is noted as
 * pending, merged into the current file under a file lock, written atomically and then announced.
 * The mutex in Store guards the cache: functions ending in Locked expect it held, and change
 * notifications go out after it is released. App-value reads search layers, managed first and
 * registered defaults last.
 */
#include "kestros/prefs/Preferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/base/Strings.h"
#include "kestros/base/UUID.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

namespace kestros::prefs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultUser = "mobile";
// The resolved domain name is appended, so a change of com.example.app is posted as
// kestros.prefs.changed.com.example.app.
constexpr const char* kNotificationPrefix = "kestros.prefs.changed.";
// Enough to never overwrite an earlier corrupt copy in practice, bounded so a loop of bad
// writers cannot fill the folder.
constexpr int kMaxCorruptCopies = 100;

Error prefsError(ErrorCode code, std::string message) {
    return Error(kErrorDomain, static_cast<int64_t>(code), std::move(message));
}

// What identifies one version of a file: rename() gives every write a new inode.
struct Stamp {
    // Stays false when stat fails. Two stamps of a missing file are therefore equal, and an absent
    // file is not loaded again on every synchronize.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    // Seconds and nanoseconds are folded into one number: 2 s and 5 ns give 2000000005.
    return {true, st.st_dev, st.st_ino, st.st_size,
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// An exclusive flock on "<file>.lock", held for the object's life.
class FileLock {
public:
    // The lock is on a companion file because an atomic write replaces the preference file's
    // inode; a lock on the old inode would not exclude a process that opens the new one.
    static Result<FileLock> acquire(const fs::path& file) {
        fs::path lockPath = file;
        lockPath += ".lock";
        // O_NOFOLLOW refuses a symbolic link in the lock's place. O_CLOEXEC keeps a program
        // started meanwhile from inheriting the descriptor, which would hold the lock beyond this
        // object's life.
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return Error::fromErrno("cannot open " + lockPath.string());
        root::UniqueFd owned(fd);
        // Blocks until the present holder lets go. A signal can end the wait with EINTR, which is
        // no failure, so the call is repeated.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return Error::fromErrno("cannot lock " + lockPath.string());
        }
        return FileLock(std::move(owned));
    }

private:
    explicit FileLock(root::UniqueFd fd) : fd_(std::move(fd)) {}
    root::UniqueFd fd_;  // closing releases the lock
};

// One cached preference file, keyed by path in Store. Reads answer from values; pending keeps a
// change until a flush has succeeded, and a nullopt in it means that the key is to be removed.
struct Domain {
    fs::path path;
    std::string name;  // resolved domain name, for the change notification
    bool readOnly = false;
    bool loaded = false;
    Stamp stamp;
    Value values = Value::dictionary({});                   // file content with pending applied
    std::map<std::string, std::optional<Value>> pending;  // this process's unwritten changes
};

// The process-wide state, guarded by mutex. registrationValue is the frozen form of registration,
// rebuilt by registerDefaults, so that the layer search can pass it on like the content of a file.
struct Store {
    std::mutex mutex;
    std::map<fs::path, Domain> domains;
    plist::Dictionary registration;
    Value registrationValue = Value::dictionary({});
    // Resolved files of app-value reads, by "<user>\n<domain>": building paths costs more than
    // the cached read itself.
    std::map<std::string, std::vector<std::pair<fs::path, bool>>, std::less<>> appPaths;
    std::string user = kDefaultUser;
    std::optional<std::string> application;
    std::optional<std::string> hostId;
};

// Clears the contents and leaves the Store object in place, because store() hands out references
// to it. Pending changes that were not written are dropped too.
void resetStore(Store& s) {
    std::lock_guard lock(s.mutex);
    s.domains.clear();
    s.registration = plist::Dictionary();
    s.registrationValue = Value::dictionary({});
    s.appPaths.clear();
    s.user = kDefaultUser;
    s.application.reset();
    s.hostId.reset();
}

Store& store() {
    // Allocated on first use and not destroyed at exit, so code that runs during static
    // destruction can still call in. The registered hook empties it instead.
    static Store* s = [] {
        auto* created = new Store;
        registerSingletonReset([created] { resetStore(*created); });
        return created;
    }();
    return *s;
}

// The name becomes a single file name, so a slash, a NUL, "." and ".." are refused. With "../x"
// the path would otherwise leave the preferences folder.
Status validateDomain(const std::string& d) {
    if (d.empty() || d.size() > kMaxDomainLength || d == "." || d == ".." ||
        d.find('/') != std::string::npos || d.find('\0') != std::string::npos)
        return prefsError(ErrorCode::InvalidDomain, "invalid preference domain \"" + strings::sanitizeUtf8(d) + "\"");
    return {};
}

// A non-empty KESTROS_BUNDLE_ID wins; otherwise the program's name without its folder serves as
// the domain.
std::string defaultApplication() {
    if (const char* env = std::getenv("KESTROS_BUNDLE_ID"); env && *env) return env;
    return program_invocation_short_name;
}

// Store lock held.
std::string resolveDomainLocked(Store& s, std::string_view domain) {
    // Only the two designators are translated. Other names come back unchanged and not yet
    // validated, which is left to the caller.
    if (domain == kCurrentApplication) return s.application ? *s.application : defaultApplication();
    if (domain == kAnyApplication) return kGlobalDomainFile;
    return std::string(domain);
}

// A name-based id for this device root: two FNV-1a passes over its canonical path.
std::string derivedHostId() {
    std::error_code ec;
    // Links are resolved so that two spellings of the same root give the same id. If that fails,
    // the path is hashed as it stands.
    auto where = fs::weakly_canonical(root::path("/"), ec);
    const std::string text = (ec ? root::path("/") : where).string();
    UUID::Bytes bytes{};
    for (int half = 0; half < 2; ++half) {
        // The pass number is mixed into the starting value (1, then 2); without it both halves of
        // the id would be identical.
        uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(half + 1);
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
        // The lowest byte comes first: an h ending in 0x0102 gives 0x02, then 0x01. Shifting makes
        // the result independent of the machine's byte order.
        for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<uint8_t>(h >> (8 * i));
    }
    // The low four bits stay and the high four become 8, so 0x3C turns into 0x8C. The next line
    // keeps six bits and sets the top two to 10, so 0x7F turns into 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x80);  // custom (version 8)
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC variant
    return UUID(bytes).string();
}

// Tries the cached id, the file, a new file, a replaced file and at last the derived id. The
// outcome is cached, so the names of ByHost files do not change while the process runs.
std::string readHostIdLocked(Store& s) {
    if (s.hostId) return *s.hostId;
    fs::path p = root::path("/var/db/kestros/hostid");
    auto parse = [&]() -> std::optional<std::string> {
        // The read is limited to 256 bytes, and trimming lets a file that ends in a newline parse.
        auto bytes = root::readFile(p, 256);
        if (!bytes) return std::nullopt;
        auto uuid = UUID::parse(strings::trim(*bytes));
        if (!uuid) return std::nullopt;
        return uuid->string();
    };
    std::optional<std::string> id = parse();
    if (!id) {
        // Publish a complete file under the final name with link(), which fails when another
        // process got there first: nobody ever reads a half-written id.
        (void)root::createDirectories(p.parent_path());
        std::string fresh = UUID::createString();
        fs::path temp = p;
        // The process id in the name keeps two processes that start together from writing the same
        // temporary file.
        temp += ".new." + std::to_string(::getpid());
        if (root::writeFileAtomically(temp, fresh, 0644).ok() && ::link(temp.c_str(), p.c_str()) == 0) id = fresh;
        ::unlink(temp.c_str());
        // When link() failed because another process was first, parsing again picks up that
        // process's id, and both go on with the same one.
        if (!id && !(id = parse())) {
            // Garbage in the file: replace it, so the id stays stable from now on.
            if (root::writeFileAtomically(p, fresh, 0644).ok()) id = fresh;
        }
        // A process that may not write the file (a daemon's user, before the root was installed)
        // still needs the same id every run, and the same as its peers: derive it from the root.
        if (!id) id = derivedHostId();
    }
    s.hostId = *id;
    return *id;
}

// For domain a.b and the current user, any host gives Library/Preferences/a.b.plist in the home
// folder, while the current host gives ByHost/a.b.ID.plist below it, with ID the host id. A bad
// domain, an unknown host designator or an unknown user returns an error and no path.
Result<fs::path> pathLocked(Store& s, const std::string& domain, std::string_view user, std::string_view host) {
    KESTROS_RETURN_IF_ERROR(validateDomain(domain));
    bool byHost;
    if (host == kAnyHost) byHost = false;
    else if (host == kCurrentHost) byHost = true;
    else return prefsError(ErrorCode::InvalidDomain, "unknown host designator \"" + strings::sanitizeUtf8(host) + "\"");

    fs::path folder;
    if (user == kAnyUser) {
        folder = root::path("/Library/Preferences");
    } else {
        std::string name = user == kCurrentUser ? s.user : std::string(user);
        if (!root::user(name)) return prefsError(ErrorCode::UnknownUser, "unknown user \"" + strings::sanitizeUtf8(name) + "\"");
        folder = root::homePath(name, "Library/Preferences");
    }
    if (!byHost) return folder / (domain + ".plist");
    // The host id is looked up only on this branch, so any-host paths never cause the id file to
    // be created.
    return folder / "ByHost" / (domain + "." + readHostIdLocked(s) + ".plist");
}

// Depends on the current user in Store and does no checking, so the name must have passed
// validateDomain before.
fs::path managedPathLocked(Store& s, const std::string& domain) {
    return root::path("/Library/Managed Preferences") / s.user / (domain + ".plist");
}

// A value sets its key and a nullopt removes it: base {a:1, b:2} with pending {a:nullopt, c:3}
// gives {b:2, c:3}. The base itself is not changed.
Value applyPending(const Value& base, const std::map<std::string, std::optional<Value>>& pending) {
    if (pending.empty()) return base;
    plist::Dictionary d(base);
    for (const auto& [k, v] : pending) {
        if (v) d.set(k, *v);
        else d.remove(k);
    }
    return std::move(d).freeze();
}

// Moves an undecodable file out of the way, so that the next write does not destroy what is in
// it. `bad` is the version found corrupt; a newer file that replaced it meanwhile is left alone.
void keepAside(const Domain& d, const Stamp& bad, const std::string& why, bool lockHeld) {
    // flushLocked arrives with the file lock already held. Taking it again would open a second
    // descriptor, and flock treats that as another holder, so the process would wait for itself. A
    // read-only domain gets no lock file.
    std::optional<Result<FileLock>> lock;
    if (!lockHeld && !d.readOnly) lock.emplace(FileLock::acquire(d.path));
    if (stampOf(d.path) != bad) return;
    fs::path aside = d.path;
    aside += ".corrupt";
    // Tries .corrupt, then .corrupt.1, .corrupt.2 and so on, stopping at the first free name or at
    // .corrupt.100.
    for (int n = 1; n <= kMaxCorruptCopies && ::access(aside.c_str(), F_OK) == 0; ++n) {
        aside = d.path;
        aside += ".corrupt." + std::to_string(n);
    }
    if (::rename(d.path.c_str(), aside.c_str()) == 0) {
        log::message(log::kErr, "prefs: {} is not a valid property list ({}); kept as {}, reading as empty",
                     d.path.string(), why, aside.filename().string());
    } else {
        // Saved first, because building the log message may change errno.
        int err = errno;
        log::message(log::kErr, "prefs: {} is not a valid property list ({}); reading as empty (cannot keep it aside: {})",
                     d.path.string(), why, std::strerror(err));
    }
}

// Reads the file into d (pending changes applied on top). Store lock held.
void loadLocked(Domain& d, bool lockHeld) {
    // Set even if the read below fails, so an unreadable file counts as empty and is not tried
    // again on every lookup. A later synchronize reloads it once its stamp has changed.
    d.loaded = true;
    // The stamp is taken before the content is read. If the file is replaced in between, the
    // stored stamp is the older one, and the next synchronize sees a difference and reloads; the
    // other order could hide the new version.
    Stamp st = stampOf(d.path);
    d.stamp = st;
    Value fileValues = Value::dictionary({});
    if (st.exists) {
        std::string why;
        auto bytes = root::readFile(d.path, kMaxFileBytes);
        if (!bytes) {
            // A file over the size limit is handled like a corrupt one: a non-empty why sends it
            // to keepAside below.
            if (bytes.error().isPosix(EFBIG)) {
                why = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
            } else {
                // Unreadable (permissions, gone meanwhile): nothing to keep aside.
                if (!bytes.error().isPosix(ENOENT))
                    log::message(log::kWarning, "prefs: cannot read {}: {}", d.path.string(),
                                 bytes.error().localizedDescription());
                // The file may have vanished since the first stamp; taking it again records its
                // present state.
                d.stamp = stampOf(d.path);
            }
        } else if (auto v = plist::decode(*bytes); !v) {
            why = v.error().localizedDescription();
        } else if (!v->isDictionary()) {
            why = std::string("top level is ") + plist::typeName(v->type()) + ", not a dictionary";
        } else {
            fileValues = std::move(*v);
        }
        if (!why.empty()) {
            keepAside(d, st, why, lockHeld);
            // The move normally leaves the path empty. With the old stamp kept, the next
            // synchronize would see a change and load again for nothing.
            d.stamp = stampOf(d.path);
        }
    }
    // Unwritten changes go back on top of the fresh content, so a reload never makes this process
    // lose its own edits.
    d.values = applyPending(fileValues, d.pending);
}

// Returns the cached entry for p, creating and loading it on first use. The name and readOnly
// arguments count only for the call that creates the entry. A loaded entry is not compared with
// the disk here; that is the work of synchronizePath. The reference stays valid as other domains
// are added, since map nodes do not move, but not past resetStore.
Domain& domainLocked(Store& s, const fs::path& p, const std::string& name, bool readOnly) {
    auto [it, inserted] = s.domains.try_emplace(p);
    Domain& d = it->second;
    if (inserted) {
        d.path = p;
        d.name = name;
        d.readOnly = readOnly;
    }
    if (!d.loaded) loadLocked(d, false);
    return d;
}

// Root writing an account's domain (an administrator's tool) leaves the file and its lock to the
// account that owns the folder; otherwise the account's own programs could no longer read or lock
// their preferences. lchown: a link put in the file's place is not followed.
void giveToFolderOwner(const fs::path& file) {
    // Only root has something to hand over. A folder that belongs to root keeps its files as they
    // are.
    if (::geteuid() != 0) return;
    struct stat folder {};
    if (::stat(file.parent_path().c_str(), &folder) != 0 || folder.st_uid == 0) return;
    fs::path lock = file;
    lock += ".lock";
    for (const fs::path& p : {file, lock})
        if (::lchown(p.c_str(), folder.st_uid, folder.st_gid) != 0 && errno != ENOENT)
            KESTROS_LOG(log::kWarning, "prefs: cannot give {} to its folder's owner: {}", p.string(), std::strerror(errno));
}

// Writes d's pending changes merged into the current file. Store lock held.
Status flushLocked(Domain& d) {
    // With nothing pending the file is not touched, not even to create its folder or its lock.
    if (d.pending.empty()) return {};
    if (d.readOnly) return prefsError(ErrorCode::ReadOnly, "managed preferences are read-only");
    // The folder has to exist before the lock is taken, because the lock file is created inside
    // it.
    KESTROS_RETURN_IF_ERROR(root::createDirectories(d.path.parent_path(), 0755));
    auto lock = FileLock::acquire(d.path);
    if (!lock) return lock.error();
    // Another process may have written other keys since our last load. With {a:1, b:2} now on disk
    // and {a:5} pending, the result is {a:5, b:2}; writing the cached values without this reload
    // would drop b.
    loadLocked(d, true);  // the current file, with our changes on top
    auto bytes = plist::encodeBinary(d.values);
    if (!bytes) return bytes.error();
    KESTROS_RETURN_IF_ERROR(root::writeFileAtomically(
        d.path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 0600));
    giveToFolderOwner(d.path);
    // Records our own write, so that the next synchronize does not take it for someone else's
    // change.
    d.stamp = stampOf(d.path);
    // Reached only after a successful write. The earlier returns leave pending filled, so a later
    // flush can try again.
    d.pending.clear();
    return {};
}

void postChange(const std::string& domain) {
    std::string name = kNotificationPrefix + domain;
    notify::notify_post(name.c_str());
}

struct Target {
    fs::path path;
    std::string domain;
};

Result<Target> targetLocked(Store& s, std::string_view domain, std::string_view user, std::string_view host) {
    std::string name = resolveDomainLocked(s, domain);
    auto p = pathLocked(s, name, user, host);
    if (!p) return p.error();
    return Target{*p, name};
}

// Takes the domain name literally, without translating the application designators, and touches
// nothing in Store, so it can run without the mutex.
Result<Target> containerTarget(std::string_view domain, const fs::path& container) {
    std::string name(domain);
    KESTROS_RETURN_IF_ERROR(validateDomain(name));
    if (container.empty()) return prefsError(ErrorCode::InvalidDomain, "no container folder");
    return Target{container / "Library" / "Preferences" / (name + ".plist"), name};
}

Status changeTarget(const Result<Target>& target, const std::map<std::string, std::optional<Value>>& changes);

Status changeValues(std::string_view domain, std::string_view user, std::string_view host,
                    const std::map<std::string, std::optional<Value>>& changes) {
    // An initial value only, replaced below. The inner block releases the mutex before
    // changeTarget locks it again; std::mutex is not recursive, so holding it across the call
    // would deadlock.
    Result<Target> t = prefsError(ErrorCode::InvalidDomain, "");
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        t = targetLocked(s, domain, user, host);
    }
    return changeTarget(t, changes);
}

// Records the changes first and writes them second. If the write fails, this process still reads
// the new values, they stay pending for a later synchronize or write, and the error is returned.
Status changeTarget(const Result<Target>& t, const std::map<std::string, std::optional<Value>>& changes) {
    std::string posted;
    Status status;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        if (!t) return t.error();
        Domain& d = domainLocked(s, t->path, t->domain, false);
        // A later change of the same key replaces the earlier pending one, so only the last state
        // is written.
        for (const auto& [k, v] : changes) d.pending[k] = v;
        // Needed although flushLocked reloads: a flush that fails before its reload, for instance
        // on the lock, would leave values without the new changes.
        d.values = applyPending(d.values, changes);
        status = flushLocked(d);
        if (status.ok()) posted = d.name;
        else
            log::message(log::kWarning, "prefs: cannot write {}: {} (kept pending)", d.path.string(),
                         status.error().localizedDescription());
    }
    // posted is filled only after a successful flush, so observers are not told of a change that
    // is not on disk.
    if (!posted.empty()) postChange(posted);
    return status;
}

// Returns a copy, so callers can go on using the value after the store mutex is released.
std::optional<Value> lookup(const Value& dict, std::string_view key) {
    if (const Value* v = dict.get(key)) return *v;
    return std::nullopt;
}

// Visits the layers of an app-value read, highest first, until f returns true. Store lock held.
template <class F>
void forEachAppLayerLocked(Store& s, std::string_view domain, F&& f) {
    // The order is the managed file, the user's own file, the user's global file and the
    // registered defaults. An invalid domain name visits no layer at all, not even the defaults.
    std::string name = resolveDomainLocked(s, domain);
    if (!validateDomain(name).ok()) return;
    // The paths lie under the device root, which a process (a test) may change between reads.
    std::string cacheKey = root::deviceRoot().string() + "\n" + s.user + "\n" + name;
    auto it = s.appPaths.find(cacheKey);
    if (it == s.appPaths.end()) {
        std::vector<std::pair<fs::path, bool>> paths;  // path, read-only
        paths.emplace_back(managedPathLocked(s, name), true);
        if (auto p = pathLocked(s, name, kCurrentUser, kAnyHost)) paths.emplace_back(*p, false);
        // When the global domain itself is asked for, its file is already in the list as the
        // user's layer.
        if (name != kGlobalDomainFile)
            if (auto p = pathLocked(s, kGlobalDomainFile, kCurrentUser, kAnyHost)) paths.emplace_back(*p, false);
        it = s.appPaths.emplace(cacheKey, std::move(paths)).first;
    }
    for (const auto& [path, readOnly] : it->second) {
        // stem() drops only the last extension, so com.a.b.plist gives back the domain name
        // com.a.b.
        const Domain& d = domainLocked(s, path, path.stem().string(), readOnly);
        if (f(d.values)) return;
    }
    // Reached only when f stopped at none of the file layers.
    f(s.registrationValue);
}

// Brings one file and its cache entry into step. An unknown path is just loaded; pending changes
// are flushed, which also merges in the current file; otherwise the file is reloaded if its stamp
// differs. The result is false only when a flush fails, and *wrote is set only when one succeeded,
// which tells the caller to post a change.
bool synchronizePath(Store& s, const Target& t, bool readOnly, bool* wrote) {
    auto it = s.domains.find(t.path);
    if (it == s.domains.end()) {
        domainLocked(s, t.path, t.domain, readOnly);
        return true;
    }
    Domain& d = it->second;
    if (!d.pending.empty()) {
        Status st = flushLocked(d);
        if (!st.ok()) {
            log::message(log::kWarning, "prefs: cannot write {}: {} (kept pending)", d.path.string(),
                         st.error().localizedDescription());
            return false;
        }
        *wrote = true;
        return true;
    }
    // Costs one stat when nothing has changed.
    if (!d.loaded || stampOf(d.path) != d.stamp) loadLocked(d, false);
    return true;
}

}  // namespace

Status setCurrentUser(std::string_view userName) {
    if (!root::user(userName))
        return prefsError(ErrorCode::UnknownUser, "unknown user \"" + strings::sanitizeUtf8(userName) + "\"");
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // The cache needs no clearing: domains are keyed by full path and appPaths includes the user
    // name, so entries of the former user are not mistaken for the new one's.
    s.user = std::string(userName);
    return {};
}

std::string currentUser() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return s.user;
}

// The name is stored unchecked; an invalid one shows up as an error when a path is built from it.
void setCurrentApplication(std::string_view domain) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.application = std::string(domain);
}

std::string currentApplication() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return resolveDomainLocked(s, kCurrentApplication);
}

std::string hostId() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return readHostIdLocked(s);
}

Result<fs::path> domainPath(std::string_view domain, std::string_view user, std::string_view host) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return pathLocked(s, resolveDomainLocked(s, domain), user, host);
}

Result<fs::path> managedPath(std::string_view domain) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::string name = resolveDomainLocked(s, domain);
    // managedPathLocked does not check the name, so it has to be done before the call.
    KESTROS_RETURN_IF_ERROR(validateDomain(name));
    return managedPathLocked(s, name);
}

std::string changeNotificationName(std::string_view domain) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return kNotificationPrefix + resolveDomainLocked(s, domain);
}

std::optional<Value> copyAppValue(std::string_view key, std::string_view domain) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::optional<Value> found;
    // The lambda stores the result and tests it in one step, so the search ends at the first layer
    // that holds the key. A managed value thus hides the user's value.
    forEachAppLayerLocked(s, domain, [&](const Value& layer) { return (found = lookup(layer, key)).has_value(); });
    return found;
}

// Writes the current user's any-host file, not the managed one. If a managed value exists for the
// key, copyAppValue goes on returning that one.
Status setAppValue(std::string_view key, std::optional<Value> value, std::string_view domain) {
    return setValue(key, std::move(value), domain, kCurrentUser, kAnyHost);
}

// Accepts booleans, numbers and a few strings: "YES" and "1" give true, "False" and "0" give
// false. Another string, such as "on", or another type is treated like a missing key: the result
// is false and *keyExists is false.
bool getAppBooleanValue(std::string_view key, std::string_view domain, bool* keyExists) {
    std::optional<bool> result;
    if (auto v = copyAppValue(key, domain)) {
        if (v->isBool() || v->isNumber()) {
            result = v->truthValue();
        } else if (v->isString()) {
            const std::string& t = v->stringValue();
            if (strings::equalsCaseInsensitive(t, "yes") || strings::equalsCaseInsensitive(t, "true") || t == "1")
                result = true;
            else if (strings::equalsCaseInsensitive(t, "no") || strings::equalsCaseInsensitive(t, "false") || t == "0")
                result = false;
        }
    }
    if (keyExists) *keyExists = result.has_value();
    return result.value_or(false);
}

int64_t getAppIntegerValue(std::string_view key, std::string_view domain, bool* keyExists) {
    std::optional<int64_t> result;
    if (auto v = copyAppValue(key, domain)) {
        if (v->isNumber() || v->isBool()) {
            result = v->asInt64();
        } else if (v->isString()) {
            std::string_view t = strings::trim(v->stringValue());
            int64_t n = 0;
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
            // The whole trimmed text has to be a number that fits: " 42 " gives 42, while "42abc",
            // an empty string or a value beyond 64 bits counts as missing.
            if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) result = n;
        }
    }
    if (keyExists) *keyExists = result.has_value();
    return result.value_or(0);
}

bool appSynchronize(std::string_view domain) {
    bool wrote = false, ok = true;
    std::string name;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        name = resolveDomainLocked(s, domain);
        if (!validateDomain(name).ok()) return false;
        // The call stands before "&& ok" on purpose: with the operands swapped, an earlier failure
        // would skip the remaining files.
        ok = synchronizePath(s, {managedPathLocked(s, name), name}, true, &wrote) && ok;
        if (auto p = pathLocked(s, name, kCurrentUser, kAnyHost)) ok = synchronizePath(s, {*p, name}, false, &wrote) && ok;
        else ok = false;
        if (name != kGlobalDomainFile) {
            bool globalWrote = false;
            if (auto p = pathLocked(s, kGlobalDomainFile, kCurrentUser, kAnyHost))
                synchronizePath(s, {*p, kGlobalDomainFile}, false, &globalWrote);
        }
    }
    if (wrote) postChange(name);
    return ok;
}

// Reads exactly one file, without the managed, global or registered layers. A domain, user or host
// that cannot be resolved gives nullopt, the same as a missing key.
std::optional<Value> copyValue(std::string_view key, std::string_view domain, std::string_view user,
                               std::string_view host) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto t = targetLocked(s, domain, user, host);
    if (!t) return std::nullopt;
    return lookup(domainLocked(s, t->path, t->domain, false).values, key);
}

// A nullopt value removes the key.
Status setValue(std::string_view key, std::optional<Value> value, std::string_view domain, std::string_view user,
                std::string_view host) {
    if (key.empty()) return prefsError(ErrorCode::InvalidKey, "empty preference key");
    return changeValues(domain, user, host, {{std::string(key), std::move(value)}});
}

Status setMultiple(const Value& toSet, const std::vector<std::string>& toRemove, std::string_view domain,
                   std::string_view user, std::string_view host) {
    std::map<std::string, std::optional<Value>> changes;
    // Removals go in first, so a key found in both toRemove and toSet ends up set.
    for (const auto& k : toRemove) changes[k] = std::nullopt;
    for (const auto& [k, v] : toSet.entries()) changes[k] = v;
    if (changes.count("")) return prefsError(ErrorCode::InvalidKey, "empty preference key");
    // With nothing to change, no file is written and no notification is posted.
    if (changes.empty()) return {};
    return changeValues(domain, user, host, changes);
}

Value copyMultiple(const std::vector<std::string>& keys, std::string_view domain, std::string_view user,
                   std::string_view host) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto t = targetLocked(s, domain, user, host);
    if (!t) return Value::dictionary({});
    const Value& all = domainLocked(s, t->path, t->domain, false).values;
    // An empty key list means the whole dictionary, which copyKeyList relies on. Otherwise, keys
    // that are not found are left out of the result.
    if (keys.empty()) return all;
    plist::Dictionary out;
    for (const auto& k : keys)
        if (const Value* v = all.get(k)) out.set(k, *v);
    return std::move(out).freeze();
}

std::vector<std::string> copyKeyList(std::string_view domain, std::string_view user, std::string_view host) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : copyMultiple({}, domain, user, host).entries()) keys.push_back(k);
    return keys;
}

bool synchronize(std::string_view domain, std::string_view user, std::string_view host) {
    bool wrote = false, ok;
    std::string name;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        auto t = targetLocked(s, domain, user, host);
        if (!t) return false;
        name = t->domain;
        ok = synchronizePath(s, *t, false, &wrote);
    }
    if (wrote) postChange(name);
    return ok;
}

Result<fs::path> containerDomainPath(std::string_view domain, const fs::path& container) {
    auto t = containerTarget(domain, container);
    if (!t) return t.error();
    return t->path;
}

// Container files share the cache with ordinary domains, keyed by their full path, so this may
// answer from memory until synchronizeContainerDomain looks at the disk.
std::optional<Value> copyContainerValue(std::string_view key, std::string_view domain, const fs::path& container) {
    auto t = containerTarget(domain, container);
    if (!t) return std::nullopt;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return lookup(domainLocked(s, t->path, t->domain, false).values, key);
}

// Merges into the container's file: keys that toSet does not name are kept.
Status setContainerValues(const Value& toSet, std::string_view domain, const fs::path& container) {
    std::map<std::string, std::optional<Value>> changes;
    for (const auto& [k, v] : toSet.entries()) changes[k] = v;
    if (changes.count("")) return prefsError(ErrorCode::InvalidKey, "empty preference key");
    if (changes.empty()) return {};
    return changeTarget(containerTarget(domain, container), changes);
}

bool synchronizeContainerDomain(std::string_view domain, const fs::path& container) {
    auto t = containerTarget(domain, container);
    if (!t) return false;
    bool wrote = false, ok;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        ok = synchronizePath(s, *t, false, &wrote);
    }
    // The name posted is the plain domain without the container, so an observer cannot tell from
    // it which of the files changed.
    if (wrote) postChange(t->domain);
    return ok;
}

// Adds to the earlier registrations: a repeated key takes the new value and the others stay.
// Defaults live in memory only and are not written to a domain's file.
void registerDefaults(const Value& dictionary) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    for (const auto& [k, v] : dictionary.entries()) s.registration.set(k, v);
    s.registrationValue = s.registration.freeze();
}

Value registrationDomain() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return s.registrationValue;
}

Value copyAppDictionary(std::string_view domain) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::vector<Value> layers;
    forEachAppLayerLocked(s, domain, [&](const Value& layer) {
        layers.push_back(layer);
        // Returning false keeps the search going, so every layer is collected.
        return false;
    });
    plist::Dictionary merged;
    // Merges from the lowest layer up, so higher ones overwrite: defaults {a:1, b:1}, user {a:2}
    // and managed {a:3} give {a:3, b:1}.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        for (const auto& [k, v] : it->entries()) merged.set(k, v);
    return std::move(merged).freeze();
}

int observeDomain(std::string_view domain, dispatch::QueuePtr queue, std::function<void()> callback) {
    if (!queue || !callback) return notify::NOTIFY_TOKEN_INVALID;
    std::string name = changeNotificationName(domain);
    int token = notify::NOTIFY_TOKEN_INVALID;
    // The callback outlives this call, so it needs its own copy of the name; the string_view may
    // not last that long.
    std::string d(domain);
    uint32_t status = notify::notify_register_dispatch(name.c_str(), &token, std::move(queue),
                                                       [d, cb = std::move(callback)](int) {
                                                           // Refreshes the cache before the callback runs, so
                                                           // that reads made in it see the change that was
                                                           // announced.
                                                           appSynchronize(d);
                                                           cb();
                                                       });
    return status == notify::NOTIFY_STATUS_OK ? token : notify::NOTIFY_TOKEN_INVALID;
}

void stopObserving(int token) { notify::notify_cancel(token); }

// Empties the Store only; observers registered through observeDomain stay registered.
void resetForTests() { resetStore(store()); }

}  // namespace kestros::prefs
