/*
 * Keeps a key-value store in one property list file shared by processes on the device, and tells
 * interested handles when a key changes. Reads go straight to the file. A write takes a file lock,
 * reads the whole dictionary, changes one key and writes everything back, then tells this
 * process's handles and posts a notification for other processes. A listening process compares the
 * file with the values it last saw to find the changed keys. The store's mutex guards that
 * process-wide state, while a handle's mutex_ guards its own queue and watched keys. The last
 * functions describe network interfaces as keys of this store.
 */
#include "kestros/net/DynamicStore.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <regex.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "SharedFiles.h"

namespace kestros::net {

namespace {

// Like the route table, the store lives in the root's sticky, world-writable /tmp, so that every
// program of the device reads and writes the same keys.
constexpr const char* kStoreFile = "/tmp/net/store.plist";
// The lock has a file of its own, so taking it does not depend on the store file existing or on
// how that file is rewritten.
constexpr const char* kStoreLockFile = "/tmp/net/store.lock";

using Values = std::map<std::string, plist::Value>;

// State shared by the handles of this process. The mutex is not recursive and notifyAll takes it,
// so code holding it must let go before calling notifyAll.
struct Store {
    std::mutex mutex;
    // What this process last saw of each key: a notification's changes are the keys that differ.
    Values seen;
    // Tells a store that was read and found empty from one not read yet, since seen is empty in
    // both cases.
    bool seenRead = false;
    // Stays invalid until a registration succeeds, which is how listenForOtherProcesses knows that
    // it still has work to do.
    int token = notify::NOTIFY_TOKEN_INVALID;
    dispatch::QueuePtr queue;
    // Weak, so being listed here does not keep a handle alive; notifyAll sweeps out the expired
    // ones.
    std::vector<std::weak_ptr<DynamicStore>> handles;
};

// Leaked: a handle's queue may still deliver while the process exits.
Store& store() {
    static auto* s = [] {
        auto* made = new Store;
        // The reset forgets the seen values and the registration but leaves the handles listed.
        // The next setDispatchQueue then reads the file and registers again.
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->seen.clear();
            made->seenRead = false;
            made->token = notify::NOTIFY_TOKEN_INVALID;
            made->queue.reset();
        });
        return made;
    }();
    return *s;
}

// A file someone edited by hand may hold anything: only a dictionary reads as the store.
Values readStoreFile() {
    Values values;
    auto path = root::path(kStoreFile);
    std::error_code ec;
    // A missing file is normal before the first write, so it reads as empty without a log line.
    if (!std::filesystem::exists(path, ec)) return values;
    auto file = plist::readFile(path);
    if (!file.ok() || !file.value().isDictionary()) {
        KESTROS_LOG(log::kErr, "the configuration store {} does not read as a dictionary: ignored", path.string());
        return values;
    }
    for (auto& [key, value] : file.value().entries()) values.emplace(key, value);
    return values;
}

// Holds the device-wide lock of the store file for one read-modify-write.
class FileLock {
public:
    // Each FileLock opens the file anew because flock belongs to the open file description: two
    // threads of one process exclude each other just as two processes do. Any step that fails
    // leaves fd_ at -1, so a caller must check held() before touching the store.
    FileLock() {
        auto path = root::path(kStoreLockFile);
        if (!root::createDirectories(path.parent_path(), 01777).ok()) return;
        // With O_CLOEXEC a program started by exec does not inherit the descriptor; an inherited
        // one would keep the lock after the destructor's close.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time and could release the lock too early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool writeStoreFile(const Values& values) {
    std::vector<plist::Entry> all;
    for (auto& [key, value] : values) all.emplace_back(key, value);
    auto written = detail::writeSharedFile(root::path(kStoreFile), plist::Value::dictionary(std::move(all)), plist::Format::Xml);
    if (!written.ok()) KESTROS_LOG(log::kErr, "cannot write the configuration store: {}", written.error().description());
    return written.ok();
}

// Collects strong references under the store's mutex and calls tell after releasing it. The
// references keep the handles alive during the calls, and tell is free to take a handle's own
// mutex_ without nesting it inside the store's.
void notifyAll(const std::string& key, const std::function<void(const std::shared_ptr<DynamicStore>&)>& tell) {
    std::vector<std::shared_ptr<DynamicStore>> handles;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        s.handles.erase(std::remove_if(s.handles.begin(), s.handles.end(), [](auto& w) { return w.expired(); }),
                        s.handles.end());
        for (auto& w : s.handles) {
            if (auto h = w.lock()) handles.push_back(h);
        }
    }
    for (auto& h : handles) tell(h);
    (void)key;
}

// Another process wrote the store: every key that differs from what this process saw is a change.
void storeFileChanged() {
    Values now = readStoreFile();
    std::vector<std::string> changed;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        // Additions and new values are found by walking now, removals by walking seen. With seen
        // {A=1, B=2, D=5} and now {A=1, B=3, C=4}, this loop collects B and C and the next one
        // adds D.
        for (auto& [key, value] : now) {
            auto it = s.seen.find(key);
            if (it == s.seen.end() || !(it->second == value)) changed.push_back(key);
        }
        for (auto& [key, value] : s.seen)
            if (!now.count(key)) changed.push_back(key);
        s.seen = std::move(now);
        s.seenRead = true;
    }
    // Runs after the block above has released the mutex that notifyAll takes. Handles hear one key
    // at a time, so three changed keys mean three rounds.
    for (auto& key : changed) notifyAll(key, [&](const std::shared_ptr<DynamicStore>& h) { h->changed(key); });
}

// The process listens for other processes' writes once it has a handle that delivers.
void listenForOtherProcesses() {
    Store& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (s.token != notify::NOTIFY_TOKEN_INVALID) return;
        // The baseline has to exist before the first notification arrives. Compared with an empty
        // map, every key already in the file would be reported as changed.
        if (!s.seenRead) {
            s.seen = readStoreFile();
            s.seenRead = true;
        }
        s.queue = dispatch::Queue::createSerial("com.quillon.net.dynamic-store");
    }
    int token = notify::NOTIFY_TOKEN_INVALID;
    uint32_t status = notify::notify_register_dispatch(kDynamicStoreNotifyKey, &token, s.queue,
                                                       [](int) { storeFileChanged(); });
    std::lock_guard lock(s.mutex);
    // On failure the token stays invalid, so a later setDispatchQueue tries to register again.
    if (status != notify::NOTIFY_STATUS_OK) {
        KESTROS_LOG(log::kErr, "cannot listen for configuration store changes: {}", status);
        return;
    }
    s.token = token;
}

// Writes one key under the device-wide lock; false when nothing changed or the write failed.
bool writeKey(const std::string& key, const std::optional<plist::Value>& value, bool* failed) {
    FileLock lock;
    if (!lock.held()) {
        KESTROS_LOG(log::kErr, "cannot lock the configuration store");
        *failed = true;
        return false;
    }
    // Read only once the lock is held: a copy taken earlier could miss another process's write,
    // and writing it back would undo that write.
    Values values = readStoreFile();
    auto it = values.find(key);
    if (value) {
        // Setting an equal value leaves the file alone and returns false with *failed untouched,
        // which setValue turns into success without a notification.
        if (it != values.end() && it->second == *value) return false;
        values[key] = *value;
    } else {
        if (it == values.end()) return false;
        values.erase(it);
    }
    if (!writeStoreFile(values)) {
        *failed = true;
        return false;
    }
    // This process hears its own change now, not again when its notification comes back.
    Store& s = store();
    // Only this key is brought up to date in seen. If the file also holds another process's change
    // to a different key, that key still differs and is reported when its notification arrives.
    std::lock_guard l(s.mutex);
    if (value) s.seen[key] = *value;
    else s.seen.erase(key);
    return true;
}

}  // namespace

std::string DynamicStoreKeyCreateNetworkInterfaceEntity(const std::string& domain, const std::string& interface,
                                                        const std::string& entity) {
    return domain + "/Network/Interface/" + interface + "/" + entity;
}

std::string DynamicStoreKeyCreateNetworkServiceEntity(const std::string& domain, const std::string& service,
                                                      const std::string& entity) {
    return domain + "/Network/Service/" + service + "/" + entity;
}

std::string DynamicStoreKeyCreateNetworkGlobalEntity(const std::string& domain, const std::string& entity) {
    return domain + "/Network/Global/" + entity;
}

namespace {
// Compiled patterns, each matched against the whole key.
class Patterns {
public:
    // The group makes the anchors cover a whole alternation. For "a|b" the text becomes "^(a|b)$";
    // without the parentheses, "^a|b$" would also match any key that merely ends in b.
    explicit Patterns(const std::vector<std::string>& patterns) {
        for (auto& p : patterns) {
            regex_t re;
            if (regcomp(&re, ("^(" + p + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
                // One bad pattern makes the whole set unusable. The failed regex_t is not stored,
                // so the destructor frees just those that compiled.
                ok_ = false;
                return;
            }
            compiled_.push_back(re);
        }
    }
    ~Patterns() {
        for (auto& re : compiled_) regfree(&re);
    }
    Patterns(const Patterns&) = delete;
    Patterns& operator=(const Patterns&) = delete;
    bool ok() const { return ok_; }
    bool matches(const std::string& key, const std::vector<std::string>& keys) const {
        // Literal keys are compared as plain text, so characters special to a regular expression
        // need no escaping there.
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
        for (auto& re : compiled_)
            if (regexec(&re, key.c_str(), 0, nullptr, 0) == 0) return true;
        return false;
    }

private:
    std::vector<regex_t> compiled_;
    bool ok_ = true;
};
}  // namespace

// The new handle is listed at once but delivers nothing until it has both a queue and keys to
// watch.
std::shared_ptr<DynamicStore> DynamicStore::create(std::string name, Callback callback) {
    auto handle = std::shared_ptr<DynamicStore>(new DynamicStore(std::move(name), std::move(callback)));
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.handles.push_back(handle);
    return handle;
}

DynamicStore::~DynamicStore() = default;

bool DynamicStore::setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) {
    // Compiled here just to check them, before anything is replaced: a bad pattern returns false
    // and the earlier keys and patterns stay in force.
    if (!Patterns(patterns).ok()) return false;
    std::lock_guard lock(mutex_);
    keys_ = std::move(keys);
    patterns_ = std::move(patterns);
    return true;
}

// Reads keys_ and patterns_ without locking, so the caller must hold mutex_, as changed() does.
// The patterns are compiled afresh on each call.
bool DynamicStore::watches(const std::string& key) const {
    Patterns res(patterns_);
    return res.ok() && res.matches(key, keys_);
}

std::optional<plist::Value> DynamicStore::copyMultiple(const std::vector<std::string>& keys,
                                                       const std::vector<std::string>& patterns) const {
    // Returns nullopt for a bad pattern but an empty dictionary when nothing matches, so callers
    // can tell the two apart.
    Patterns res(patterns);
    if (!res.ok()) return std::nullopt;
    std::vector<plist::Entry> out;
    for (auto& [key, value] : readStoreFile())
        if (res.matches(key, keys)) out.emplace_back(key, value);
    return plist::Value::dictionary(std::move(out));
}

bool DynamicStore::setDispatchQueue(dispatch::QueuePtr queue) {
    {
        std::lock_guard lock(mutex_);
        queue_ = std::move(queue);
    }
    // Called after mutex_ is released, since it takes the store's mutex and reads the file. A null
    // queue stops deliveries to this handle, as changed() returns early without one.
    listenForOtherProcesses();
    return true;
}

std::optional<plist::Value> DynamicStore::copyValue(const std::string& key) const {
    Values values = readStoreFile();
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

plist::Value DynamicStore::copyAll() {
    std::vector<plist::Entry> out;
    for (auto& [key, value] : readStoreFile()) out.emplace_back(key, value);
    return plist::Value::dictionary(std::move(out));
}

void DynamicStore::changed(const std::string& key) {
    dispatch::QueuePtr queue;
    {
        std::lock_guard lock(mutex_);
        // Both checks and the copy of the queue happen under one lock, so they see the same
        // settings.
        if (!queue_ || !watches(key)) return;
        queue = queue_;
    }
    // The block holds the handle weakly: pending deliveries do not prolong its life, and one that
    // runs after the last owner let go does nothing.
    std::weak_ptr<DynamicStore> weak = weak_from_this();
    queue->async([weak, key] {
        auto self = weak.lock();
        if (self && self->callback_) self->callback_(*self, {key});
    });
}

bool DynamicStore::setValue(const std::string& key, plist::Value value) {
    bool failed = false;
    // writeKey returns false both for a failure and for an unchanged value; failed separates them,
    // so an unchanged value counts as success.
    if (!writeKey(key, value, &failed)) return !failed;
    notifyAll(key, [&](const std::shared_ptr<DynamicStore>& h) { h->changed(key); });
    // Posted after the file is written, so a process that reacts by reading finds the new value.
    notify::notify_post(kDynamicStoreNotifyKey);
    return true;
}

bool DynamicStore::removeValue(const std::string& key) {
    bool failed = false;
    // Removing a key that is absent succeeds quietly, which lets publishInterfaceServices remove
    // keys without checking for them first.
    if (!writeKey(key, std::nullopt, &failed)) return !failed;
    notifyAll(key, [&](const std::shared_ptr<DynamicStore>& h) { h->changed(key); });
    notify::notify_post(kDynamicStoreNotifyKey);
    return true;
}

namespace {
std::string serviceStateKey(const std::string& service, const char* entity) {
    return DynamicStoreKeyCreateNetworkServiceEntity(kDynamicStoreDomainState, service, entity);
}
plist::Value addressEntity(const std::string& interface, const std::vector<std::string>& addresses) {
    std::vector<plist::Value> list;
    for (auto& a : addresses) list.emplace_back(a);
    return plist::Value::dictionary(
        {{kPropInterfaceName, plist::Value(interface)}, {kPropAddresses, plist::Value::array(std::move(list))}});
}
}  // namespace

// Makes the store match the given list. The service order written last time tells which services
// existed, so those no longer listed can have their state removed. An empty list therefore clears
// all services named there and writes an empty order.
bool publishInterfaceServices(const std::vector<StoreInterface>& interfaces) {
    const std::string orderKey = DynamicStoreKeyCreateNetworkGlobalEntity(kDynamicStoreDomainSetup, kEntityIPv4);
    std::vector<std::string> previous;
    const plist::Value all = DynamicStore::copyAll();
    if (auto global = all.get(orderKey); global && global->isDictionary())
        if (auto order = global->getArray(kPropServiceOrder))
            for (auto& e : order->elements())
                if (e.isString()) previous.push_back(e.stringValue());
    bool ok = true;
    std::vector<plist::Value> order;
    std::vector<std::string> named;
    for (auto& i : interfaces) {
        // A service is named after its interface; a name twice in the list is one service.
        if (i.name.empty() || std::find(named.begin(), named.end(), i.name) != named.end()) continue;
        named.push_back(i.name);
        order.emplace_back(i.name);
        for (auto [entity, addresses] : {std::pair{kEntityIPv4, &i.ipv4}, std::pair{kEntityIPv6, &i.ipv6}}) {
            // The store call stands left of && so that it runs even after an earlier failure; with
            // ok first, one failure would skip all the remaining keys. An interface without
            // addresses of a family loses that family's key.
            if (addresses->empty()) ok = DynamicStore::removeValue(serviceStateKey(i.name, entity)) && ok;
            else ok = DynamicStore::setValue(serviceStateKey(i.name, entity), addressEntity(i.name, *addresses)) && ok;
        }
    }
    // With a previous order of en0 and en1 and a list holding just en0, en1 loses its IPv4 and
    // IPv6 keys here.
    for (auto& gone : previous) {
        if (std::find(named.begin(), named.end(), gone) != named.end()) continue;
        for (const char* entity : {kEntityIPv4, kEntityIPv6}) ok = DynamicStore::removeValue(serviceStateKey(gone, entity)) && ok;
    }
    // The order last: a reader that follows it finds every service it names.
    ok = DynamicStore::setValue(orderKey, plist::Value::dictionary({{kPropServiceOrder, plist::Value::array(std::move(order))}})) && ok;
    return ok;
}

std::vector<StoreInterface> hostInterfaces() {
    std::vector<StoreInterface> out;
    ::ifaddrs* list = nullptr;
    // A failed query gives the same empty list as a host with no usable interface.
    if (::getifaddrs(&list) != 0) return out;
    // getifaddrs yields an entry per address, so one interface can appear several times; this
    // merges them by name in order of first appearance. The returned reference is good only until
    // the next call, which may grow the vector and move its elements.
    auto find = [&](const char* name) -> StoreInterface& {
        for (auto& i : out)
            if (i.name == name) return i;
        return out.emplace_back(StoreInterface{name, {}, {}});
    };
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        StoreInterface& i = find(a->ifa_name);
        // Checked after find, so an interface that is up but has no address is still listed, with
        // empty address lists.
        if (!a->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text))
                i.ipv4.emplace_back(text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            if (inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text))
                i.ipv6.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace kestros::net
