/*
 * Keeps each store as two layers: the file's content as last seen, and this device's pending
 * changes laid over it for reading. synchronize merges the pending changes into the file under a
 * cross-process lock, reports what others had changed, and then has the other stores on the same
 * path in this process re-read it. A watcher thread does the same re-reading for writes by other
 * processes, but only for a default store with a configured file. Observers are called with
 * neither the store's mutex, the registry mutex nor the file lock held, so they may call back into
 * the store.
 */
#include "kestros/cloudkv/KeyValueStore.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::cloudkv {

namespace {

constexpr char kConfigPath[] = "/Library/Preferences/com.quillon.kestros.cloudkv.plist";
constexpr char kDefaultStorePath[] = "/var/mobile/Library/CloudKV/store.plist";

// Never destroyed: a store's watcher thread may still end a store, and reach these, while the
// process runs its exit handlers.
std::mutex& gRegistryMutex = *new std::mutex;
// Open stores by absolute path; several may share one path, hence the multimap. The pointers are
// weak so that being listed does not keep a store alive.
std::multimap<std::string, std::weak_ptr<KeyValueStore>>& gRegistry =
    *new std::multimap<std::string, std::weak_ptr<KeyValueStore>>;
// The one strong reference held here: the default store lives at least until the singleton reset
// drops it.
std::shared_ptr<KeyValueStore>& gDefault = *new std::shared_ptr<KeyValueStore>;
std::once_flag gResetOnce;

void registerReset() {
    std::call_once(gResetOnce, [] {
        registerSingletonReset([] {
            // Declared outside the locked block so that the store is released after the mutex. Its
            // destructor takes gRegistryMutex too, and would deadlock if it ran inside.
            std::shared_ptr<KeyValueStore> old;
            {
                std::lock_guard l(gRegistryMutex);
                old = std::move(gDefault);
            }
        });
    });
}

// A sibling file that serialises writers of the store across processes.
struct FileLock {
    int fd = -1;
    explicit FileLock(const std::filesystem::path& store) {
        auto p = store;
        p += ".lock";
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Waits until the current holder is done. The lock belongs to this opened descriptor, so
        // it also excludes another store in the same process, and a thread that locked the same
        // file twice would block itself.
        if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~FileLock() {
        if (fd >= 0) ::close(fd);  // releases the lock
    }
};

plist::Value readValues(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file is the normal state of a new store and gives an empty dictionary without a
    // warning.
    if (!std::filesystem::exists(file, ec)) return plist::Value::dictionary({});
    auto v = plist::readFile(file);
    if (!v || !v->isDictionary()) {
        KESTROS_LOG(log::kWarning, "cloud key-value store: {} is unreadable; taken as empty", file.string());
        return plist::Value::dictionary({});
    }
    // The entries sit one level down, under "values"; synchronize writes the same layout.
    auto values = v->getDictionary("values");
    return values ? *values : plist::Value::dictionary({});
}

}  // namespace

struct KeyValueStore::Impl {
    std::filesystem::path file;
    mutable std::mutex m;
    plist::Value seen = plist::Value::dictionary({});  // the file as last read or written
    // An entry without a value marks a removal, which is different from having no entry at all.
    std::map<std::string, std::optional<plist::Value>> pending;  // this device's unsynchronised changes
    std::map<int, Observer> observers;
    std::map<int, std::function<void()>> identityObservers;
    // One counter serves both observer maps, so a token is never in both and removeObserver can
    // erase it from each without checking its kind.
    int nextToken = 1;

    std::thread watcher;
    std::atomic<bool> stopping{false};
    int inotifyFd = -1;

    // The caller holds m. Pending changes win over the file: with seen {a: 1, b: 2} and pending
    // {a: 5, b: removed} the view is {a: 5}.
    plist::Value viewLocked() const {
        plist::Dictionary d(seen);
        for (auto& [k, v] : pending) {
            if (v) d.set(k, *v);
            else d.remove(k);
        }
        return d.freeze();
    }

    void notify(const plist::Value& userInfo) {
        // Copied under the lock and called after it, since an observer may read the store or add
        // and remove observers, which take m. An observer removed after the copy can therefore
        // still get this one call.
        std::vector<Observer> obs;
        {
            std::lock_guard l(m);
            for (auto& [t, o] : observers) obs.push_back(o);
        }
        for (auto& o : obs) o(userInfo);
    }

    // Needs the owner to be held by a shared_ptr already, as weak_from_this gives an empty pointer
    // otherwise. If inotify cannot be set up, the store works on without a watcher and learns of
    // other processes' writes when it synchronizes or is told to check.
    void startWatcher(KeyValueStore* owner) {
        inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotifyFd < 0) return;
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        // Watches the directory, not the file: the file may not exist yet, and a writer that
        // renames a new file into place would leave a watch on the old one behind.
        if (inotify_add_watch(inotifyFd, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            ::close(inotifyFd);
            inotifyFd = -1;
            return;
        }
        std::weak_ptr<KeyValueStore> weak = owner->weak_from_this();
        watcher = std::thread([this, weak] {
            pthread_setname_np(pthread_self(), "kestros.cloudkv");
            alignas(inotify_event) char buf[4096];
            while (!stopping) {
                pollfd p{inotifyFd, POLLIN, 0};
                // The timeout lets the loop see stopping within about 100 ms when no events come.
                if (::poll(&p, 1, 100) <= 0) continue;
                bool ours = false;
                // Reads until the non-blocking descriptor is empty, so a burst of events leads to
                // one check instead of one for each event.
                for (;;) {
                    ssize_t n = ::read(inotifyFd, buf, sizeof buf);
                    if (n <= 0) break;
                    for (char* at = buf; at < buf + n;) {
                        auto* e = reinterpret_cast<inotify_event*>(at);
                        // The directory also reports its other files, such as temporary ones; only
                        // the store's own name counts.
                        if (e->len && file.filename() == e->name) ours = true;
                        at += sizeof(inotify_event) + e->len;
                    }
                }
                if (!ours) continue;
                if (auto self = weak.lock()) self->checkForExternalChanges();
                // When this thread let go of the last owner, the store (and this) is gone; any
                // other thread that ends the store joins this one first.
                if (weak.expired()) return;
            }
        });
    }

    void stopWatcher() {
        stopping = true;
        if (watcher.joinable()) {
            // The watcher can hold the last reference and so run the destructor itself. A thread
            // cannot join itself, so it detaches and then leaves its loop without touching this
            // object again.
            if (watcher.get_id() == std::this_thread::get_id()) watcher.detach();
            else watcher.join();
        }
        if (inotifyFd >= 0) ::close(inotifyFd);
        inotifyFd = -1;
    }
};

KeyValueStore::KeyValueStore() : impl_(std::make_unique<Impl>()) {}

KeyValueStore::~KeyValueStore() {
    // Comes before the registry lock: the watcher may be inside a check whose observers need that
    // mutex, and joining it while holding the mutex could deadlock.
    impl_->stopWatcher();
    std::lock_guard l(gRegistryMutex);
    for (auto it = gRegistry.begin(); it != gRegistry.end();) {
        // This store's own entry is already expired here, because its last strong reference is
        // gone.
        if (it->second.expired()) it = gRegistry.erase(it);
        else ++it;
    }
}

std::shared_ptr<KeyValueStore> KeyValueStore::open(std::filesystem::path file) {
    auto s = std::shared_ptr<KeyValueStore>(new KeyValueStore());
    s->impl_->file = std::filesystem::absolute(file);
    // What the file holds at opening counts as seen and is not reported as a change later.
    s->impl_->seen = readValues(s->impl_->file);
    std::lock_guard l(gRegistryMutex);
    // Stores find each other by this exact text, so two must be opened with paths that become the
    // same absolute path to be siblings.
    gRegistry.emplace(s->impl_->file.string(), s);
    return s;
}

std::shared_ptr<KeyValueStore> KeyValueStore::defaultStore() {
    registerReset();
    {
        std::lock_guard l(gRegistryMutex);
        if (gDefault) return gDefault;
    }
    std::filesystem::path file;
    if (const char* env = std::getenv("KESTROS_CLOUD_KVS"); env && *env) {
        file = env;
    } else if (auto config = plist::readFile(root::path(kConfigPath)); config && config->isDictionary()) {
        if (auto p = config->getString("StorePath")) file = *p;
    }
    bool shared = !file.empty();
    if (!shared) file = root::path(kDefaultStorePath);
    auto s = open(file);
    // Another process writes a shared file; this device hears of it through the watcher.
    if (shared) s->impl_->startWatcher(s.get());
    std::lock_guard l(gRegistryMutex);
    // The mutex was free during open, which takes it itself, so another thread may have set the
    // default meanwhile; that one is then returned. The lock is declared after s and is released
    // first, which a discarded store's destructor relies on.
    if (!gDefault) gDefault = s;
    return gDefault;
}

const std::filesystem::path& KeyValueStore::file() const { return impl_->file; }

plist::Value KeyValueStore::dictionaryRepresentation() const {
    std::lock_guard l(impl_->m);
    return impl_->viewLocked();
}

std::optional<plist::Value> KeyValueStore::objectForKey(const std::string& key) const {
    auto v = dictionaryRepresentation();
    if (const plist::Value* e = v.get(key)) return *e;
    return std::nullopt;
}

bool KeyValueStore::setObject(const std::string& key, const plist::Value& value) {
    if (key.empty()) return false;
    // The limit applies to the encoded size, not the raw content, and a value that cannot be
    // encoded is refused as well.
    auto bytes = plist::encodeBinary(value);
    if (!bytes || bytes->size() > kMaxValueBytes) return false;
    std::lock_guard l(impl_->m);
    impl_->pending[key] = value;
    return true;
}

void KeyValueStore::removeObject(const std::string& key) {
    std::lock_guard l(impl_->m);
    // Recorded and not just erased from pending, so that synchronize also takes the key out of the
    // file.
    impl_->pending[key] = std::nullopt;
}

bool KeyValueStore::synchronize() {
    std::map<std::string, std::optional<plist::Value>> pending;
    {
        std::lock_guard l(impl_->m);
        // Taken out in one step, so changes made by other threads during the write collect in the
        // empty map for the next synchronize.
        pending.swap(impl_->pending);
    }
    bool ok = true;
    bool wrote = false;
    plist::Value others;  // the file as others left it
    plist::Value adopted;
    {
        FileLock lock(impl_->file);
        plist::Value onFile = readValues(impl_->file);
        // Kept from before the merge, so the report compares only what others did. With nothing
        // seen, {x: 1} on file and y: 2 pending, others is {x: 1} and adopted {x: 1, y: 2}: x is
        // reported, y is not.
        others = onFile;
        if (!pending.empty()) {
            plist::Dictionary d(onFile);
            for (auto& [k, v] : pending) {
                if (v) d.set(k, *v);
                else d.remove(k);
            }
            plist::Value next = d.freeze();
            std::error_code ec;
            std::filesystem::create_directories(impl_->file.parent_path(), ec);
            auto bytes = plist::encodeBinary(plist::Value::dictionary({{"values", next}}));
            Status s = bytes ? root::writeFileAtomically(impl_->file,
                                                         std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                                          bytes->size()),
                                                         0600)
                             : Status(bytes.error());
            if (!s) {
                ok = false;
                KESTROS_LOG(log::kWarning, "cloud key-value store: cannot write {}: {}", impl_->file.string(),
                            s.error().localizedDescription());
                std::lock_guard l(impl_->m);
                // emplace leaves existing entries alone, so a newer value set for the same key
                // during the failed write is not overwritten by the older one.
                for (auto& [k, v] : pending) impl_->pending.emplace(k, v);  // kept for the next try
            } else {
                onFile = next;
                wrote = true;
            }
        }
        // After a failed write this is the file as read, so the unsaved changes do not count as
        // seen.
        adopted = onFile;
    }
    // What others wrote meanwhile is reported like any external change; this device's own
    // writes are not.
    reportChanges(others, adopted);
    // The file lock is released by now. Each sibling takes it through its own descriptor and would
    // otherwise wait for this thread forever.
    if (wrote) {
        std::vector<std::shared_ptr<KeyValueStore>> siblings;
        {
            std::lock_guard l(gRegistryMutex);
            auto range = gRegistry.equal_range(impl_->file.string());
            // Strong references are collected first and used after the mutex is released, as a
            // sibling's observers may open or close stores, which needs it.
            for (auto it = range.first; it != range.second; ++it)
                if (auto s = it->second.lock(); s && s.get() != this) siblings.push_back(std::move(s));
        }
        for (auto& s : siblings) s->checkForExternalChanges();
    }
    return ok;
}

void KeyValueStore::checkForExternalChanges() {
    plist::Value onFile;
    {
        FileLock lock(impl_->file);
        onFile = readValues(impl_->file);
    }
    reportChanges(onFile, onFile);
}

// Compares both ways: first for keys that are new or have another value, then for keys that are
// gone. With seen {x: 1, y: 2} and others {y: 3, z: 4} the changed keys are y, z and x. An
// unchanged file causes no notification, so checking too often is harmless.
void KeyValueStore::reportChanges(const plist::Value& others, const plist::Value& adopt) {
    plist::Array changed;
    {
        std::lock_guard l(impl_->m);
        const plist::Value& before = impl_->seen;
        for (auto& [k, v] : others.entries()) {
            const plist::Value* old = before.get(k);
            if (!old || !(*old == v)) changed.append(k);
        }
        for (auto& [k, v] : before.entries())
            if (!others.get(k)) changed.append(k);
        // Replaced under the same lock as the comparison, so two threads that find the same change
        // do not both report it.
        impl_->seen = adopt;
    }
    if (changed.size() == 0) return;
    impl_->notify(plist::Value::dictionary({{kChangeReasonKey, int64_t(kServerChange)}, {kChangedKeysKey, changed.freeze()}}));
}

void KeyValueStore::postChange(const plist::Value& userInfo) { impl_->notify(userInfo); }

void KeyValueStore::postIdentityChange() {
    std::vector<std::function<void()>> obs;
    {
        std::lock_guard l(impl_->m);
        for (auto& [t, o] : impl_->identityObservers) obs.push_back(o);
    }
    for (auto& o : obs) o();
}

int KeyValueStore::addObserver(Observer observer) {
    std::lock_guard l(impl_->m);
    int t = impl_->nextToken++;
    impl_->observers.emplace(t, std::move(observer));
    return t;
}

int KeyValueStore::addIdentityObserver(std::function<void()> observer) {
    std::lock_guard l(impl_->m);
    int t = impl_->nextToken++;
    impl_->identityObservers.emplace(t, std::move(observer));
    return t;
}

void KeyValueStore::removeObserver(int token) {
    std::lock_guard l(impl_->m);
    impl_->observers.erase(token);
    impl_->identityObservers.erase(token);
}

}  // namespace kestros::cloudkv
