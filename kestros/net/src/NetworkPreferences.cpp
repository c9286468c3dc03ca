/*
 * Edits the device's network preferences, a property list of sets, services and the current set,
 * as a session over an in-memory copy. open() reads the file into root_; each edit builds new
 * dictionaries from the inside out and replaces root_, so nothing reaches the disk before
 * commit(). A writer calls lock(), edits, then commit() and unlock(). lock() refuses if the file
 * has changed since this session read it, and synchronize() then rereads it. Armed failures,
 * shared by the whole process, make chosen operations fail once each.
 */
#include "kestros/net/NetworkPreferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "kestros/base/UUID.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::net {

namespace {

constexpr const char* kCurrentSetKey = "CurrentSet";
constexpr const char* kSetsKey = "Sets";
constexpr const char* kServicesKey = "NetworkServices";
constexpr const char* kInterfaceKey = "Interface";
constexpr const char* kTypeKey = "Type";
constexpr const char* kDeviceNameKey = "DeviceName";
constexpr const char* kRankKey = "PrimaryRank";
constexpr const char* kSetNameKey = "UserDefinedName";
// A set refers to its services instead of containing them: under Network and Service it has one
// entry per service identifier, holding a link such as /NetworkServices/ID.
constexpr const char* kLinkKey = "__LINK__";
constexpr const char* kSetPrefix = "/Sets/";
constexpr const char* kServicePrefix = "/NetworkServices/";

// Never destroyed: every operation looks here, also on a queue thread while the process exits.
std::mutex& gFailMutex = *new std::mutex;
// A multiset, so arming the same operation twice makes two calls fail.
std::multiset<NetworkPreferences::Operation>& gFailures = *new std::multiset<NetworkPreferences::Operation>;

const char* rankName(NetworkPreferences::Rank rank) {
    switch (rank) {
        case NetworkPreferences::Rank::kFirst: return "First";
        case NetworkPreferences::Rank::kLast: return "Last";
        case NetworkPreferences::Rank::kNever: return "Never";
        case NetworkPreferences::Rank::kDefault: break;
    }
    return "Default";
}

// Folds modification time and size into one number that is compared for equality alone. A file
// changed at 2 s and 5 ns with 10 bytes gives 2000000005 + 20 = 2000000025. A file that can't be
// examined gives 0.
int64_t fileStamp(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + (static_cast<int64_t>(st.st_size) << 1);
}

// A missing or non-dictionary entry comes back as an empty dictionary, so lookups can be chained
// without null checks. It can't tell missing from empty, which is why callers that care test with
// get() first.
plist::Value child(const plist::Value& parent, std::string_view key) {
    const plist::Value* v = parent.get(key);
    return v && v->isDictionary() ? *v : plist::Value::dictionary({});
}

// Returns a changed copy and leaves the parent as it was. No value means the key is removed.
plist::Value withEntry(const plist::Value& parent, const std::string& key, const std::optional<plist::Value>& value) {
    plist::Dictionary d(parent);
    if (value) d.set(key, *value);
    else d.remove(key);
    return std::move(d).freeze();
}

}  // namespace

std::filesystem::path NetworkPreferences::filePath() { return root::path(kDevicePath); }

NetworkPreferences::NetworkPreferences(std::string name) : name_(std::move(name)) {}

// Releases a lock the session still holds; edits that weren't committed are lost with root_.
NetworkPreferences::~NetworkPreferences() { unlock(); }

std::shared_ptr<NetworkPreferences> NetworkPreferences::open(std::string name) {
    std::shared_ptr<NetworkPreferences> prefs(new NetworkPreferences(std::move(name)));
    if (prefs->failing(Operation::kOpen, "cannot open the network preferences")) return nullptr;
    if (!prefs->read()) return nullptr;
    return prefs;
}

void NetworkPreferences::failNext(Operation operation) {
    std::lock_guard<std::mutex> lock(gFailMutex);
    gFailures.insert(operation);
}

void NetworkPreferences::clearFailures() {
    std::lock_guard<std::mutex> lock(gFailMutex);
    gFailures.clear();
}

// Uses up one armed failure of this operation, if there is one, and records an EIO error with the
// given text. Callers ask before doing their work, so an injected failure leaves root_ and the
// file unchanged.
bool NetworkPreferences::failing(Operation operation, const char* text) {
    std::lock_guard<std::mutex> lock(gFailMutex);
    auto it = gFailures.find(operation);
    if (it == gFailures.end()) return false;
    gFailures.erase(it);
    lastError_ = Error::posix(EIO, text);
    return true;
}

bool NetworkPreferences::read() {
    std::filesystem::path p = filePath();
    // Taken before the contents are read. If another writer commits in between, the stamp is older
    // than the file and lock() refuses; taken afterwards, it could hide that change.
    readStamp_ = fileStamp(p);
    std::error_code ec;
    // No file means empty preferences, not an error, so a first session can build and commit them.
    // Its stamp is 0, which lock() still matches as long as nobody creates the file.
    if (!std::filesystem::exists(p, ec)) {
        root_ = plist::Value::dictionary({});
        return true;
    }
    auto value = plist::readFile(p);
    if (!value || !value->isDictionary()) {
        lastError_ = value ? Error::posix(EINVAL, "the network preferences are not a dictionary") : value.error();
        return false;
    }
    root_ = *value;
    return true;
}

void NetworkPreferences::synchronize() {
    // While the lock is held, rereading would throw away edits in progress, so nothing happens.
    // Without it, a successful read replaces root_ along with any uncommitted edits.
    if (lockFd_ >= 0) return;
    (void)read();
}

bool NetworkPreferences::lock() {
    // Locking again succeeds but isn't counted: a single unlock() releases it.
    if (lockFd_ >= 0) return true;
    if (failing(Operation::kLock, "the network preferences are locked")) return false;
    std::filesystem::path p = filePath();
    if (auto st = root::createDirectories(p.parent_path()); !st) {
        lastError_ = st.error();
        return false;
    }
    // The lock is placed on a companion file, because the preferences file itself may not exist
    // yet.
    std::string lockPath = p.string() + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        lastError_ = Error::fromErrno("open " + lockPath);
        return false;
    }
    int rc;
    // flock() waits for the current holder, and a signal can interrupt that wait with EINTR, so it
    // is tried again.
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        lastError_ = Error::fromErrno("flock");
        ::close(fd);
        return false;
    }
    // Compared after the lock is obtained, since another session may have committed while this one
    // waited. After a refusal the caller has to synchronize() and redo its edits before trying
    // again.
    if (fileStamp(p) != readStamp_) {
        // Another writer committed since this session read: its edits would be lost.
        ::flock(fd, LOCK_UN);
        ::close(fd);
        lastError_ = Error::posix(EAGAIN, "the network preferences changed since they were read");
        return false;
    }
    lockFd_ = fd;
    return true;
}

// Does nothing without a lock, which lets the destructor call it in any state. Uncommitted edits
// remain in root_.
void NetworkPreferences::unlock() {
    if (lockFd_ < 0) return;
    ::flock(lockFd_, LOCK_UN);
    ::close(lockFd_);
    lockFd_ = -1;
}

bool NetworkPreferences::commit() {
    // Edits don't check for the lock themselves, so this is the point where a session without it
    // is stopped.
    if (lockFd_ < 0) {
        lastError_ = Error::posix(EPERM, "commit without the lock");
        return false;
    }
    if (failing(Operation::kCommit, "commit failed")) return false;
    auto xml = plist::encodeXml(root_);
    if (!xml) {
        lastError_ = xml.error();
        return false;
    }
    if (auto st = root::writeFileAtomically(filePath(), *xml, 0644); !st) {
        lastError_ = st.error();
        return false;
    }
    // Without a fresh stamp, the session's own commit would look like another writer's at its next
    // lock(). The lock stays held after a commit.
    readStamp_ = fileStamp(filePath());
    return true;
}

// Reads and writes nothing: it succeeds unless a failure was armed for it.
bool NetworkPreferences::apply() { return !failing(Operation::kApply, "apply failed"); }

// Later successes don't clear the error, so the text is meaningful right after a failed call.
// Several edits, such as setSetName() and addServiceToSet(), return false without recording one.
std::string NetworkPreferences::lastErrorText() const {
    return lastError_ ? lastError_->localizedDescription() : std::string("Success");
}

std::optional<std::string> NetworkPreferences::copyCurrentSet() const {
    std::optional<std::string> link = root_.getString(kCurrentSetKey);
    // The stored value must start with the prefix: /Sets/ABC gives ABC, while a plain ABC gives
    // nothing. A link to a set that no longer exists counts as no current set too.
    if (!link || link->rfind(kSetPrefix, 0) != 0) return std::nullopt;
    std::string id = link->substr(std::string_view(kSetPrefix).size());
    if (!child(root_, kSetsKey).get(id)) return std::nullopt;
    return id;
}

// The new set has an empty Network dictionary, no name and no services, and it doesn't become the
// current set.
std::string NetworkPreferences::createSet() {
    std::string id = UUID::createString();
    plist::Value set = plist::Value::dictionary({{"Network", plist::Value::dictionary({})}});
    root_ = withEntry(root_, kSetsKey, withEntry(child(root_, kSetsKey), id, set));
    return id;
}

bool NetworkPreferences::setSetName(const std::string& set, const std::string& name) {
    plist::Value sets = child(root_, kSetsKey);
    if (!sets.get(set)) return false;
    // Works from the inside out: the name goes into the set, the set into the list of sets, and
    // the list into the root. Other entries on the way are carried over.
    root_ = withEntry(root_, kSetsKey, withEntry(sets, set, withEntry(child(sets, set), kSetNameKey, plist::Value(name))));
    return true;
}

bool NetworkPreferences::establishDefaultConfiguration(const std::string& set) {
    // This system has no built-in interfaces to add; the set only needs its service list.
    plist::Value sets = child(root_, kSetsKey);
    if (!sets.get(set)) return false;
    plist::Value s = child(sets, set);
    plist::Value network = child(s, "Network");
    // An existing service list is kept, so repeating the call doesn't unlink services.
    if (!network.get("Service")) network = withEntry(network, "Service", plist::Value::dictionary({}));
    root_ = withEntry(root_, kSetsKey, withEntry(sets, set, withEntry(s, "Network", network)));
    return true;
}

bool NetworkPreferences::setCurrentSet(const std::string& set) {
    // Refusing unknown sets keeps the stored link from pointing at nothing at the time it is
    // written.
    if (!child(root_, kSetsKey).get(set)) return false;
    root_ = withEntry(root_, kCurrentSetKey, plist::Value(std::string(kSetPrefix) + set));
    return true;
}

std::vector<std::string> NetworkPreferences::copyServices(const std::string& set) const {
    std::vector<std::string> out;
    plist::Value services = child(child(child(child(root_, kSetsKey), set), "Network"), "Service");
    plist::Value all = child(root_, kServicesKey);
    for (const auto& entry : services.entries()) {
        // A set may still link to a service that is gone from the main list; such links are
        // skipped. The entry's key identifies the service, and the link text isn't consulted.
        if (all.get(entry.first)) out.push_back(entry.first);
    }
    return out;
}

std::vector<std::string> NetworkPreferences::copyAllServices() const {
    std::vector<std::string> out;
    for (const auto& entry : child(root_, kServicesKey).entries()) out.push_back(entry.first);
    return out;
}

// An unknown identifier gives an empty dictionary, the same as a service without entries.
plist::Value NetworkPreferences::service(const std::string& id) const { return child(child(root_, kServicesKey), id); }

// Creates the service when the identifier is unknown, so editing methods check that it exists
// before they get here.
void NetworkPreferences::putService(const std::string& id, const plist::Value& value) {
    root_ = withEntry(root_, kServicesKey, withEntry(child(root_, kServicesKey), id, value));
}

std::optional<NetworkPreferences::Interface> NetworkPreferences::copyServiceInterface(const std::string& id) const {
    const plist::Value* iface = service(id).get(kInterfaceKey);
    if (!iface) return std::nullopt;
    return interfaceFromEntity(*iface);
}

std::optional<NetworkPreferences::Interface> NetworkPreferences::interfaceFromEntity(const plist::Value& entity) {
    std::optional<std::string> type = entity.getString(kTypeKey);
    std::optional<std::string> device = entity.getString(kDeviceNameKey);
    // The type must not be empty because it serves as the key of the interface configuration. An
    // empty device name is accepted.
    if (!type || !device || type->empty()) return std::nullopt;
    return Interface{*type, *device};
}

std::optional<plist::Value> NetworkPreferences::copyInterfaceConfiguration(const std::string& id) const {
    std::optional<Interface> iface = copyServiceInterface(id);
    if (!iface) return std::nullopt;
    // The configuration lies in the service's dictionary under the interface's type: with type
    // Ethernet, the entry named Ethernet is returned.
    return service(id).getDictionary(iface->type);
}

bool NetworkPreferences::setInterfaceConfiguration(const std::string& id, const std::optional<plist::Value>& config) {
    if (failing(Operation::kSetConfiguration, "cannot set the interface configuration")) return false;
    std::optional<Interface> iface = copyServiceInterface(id);
    // Passing no configuration is allowed and removes the entry; a value that isn't a dictionary
    // is refused.
    if (!iface || (config && !config->isDictionary())) {
        lastError_ = Error::posix(EINVAL, "no such interface");
        return false;
    }
    putService(id, withEntry(service(id), iface->type, config));
    return true;
}

// The service starts with its interface alone. It belongs to no set until addServiceToSet() links
// it.
std::optional<std::string> NetworkPreferences::createService(const Interface& interface) {
    if (failing(Operation::kCreateService, "cannot create the service")) return std::nullopt;
    std::string id = UUID::createString();
    putService(id, plist::Value::dictionary({{kInterfaceKey, plist::Value::dictionary({{kTypeKey, plist::Value(interface.type)},
                                                                                   {kDeviceNameKey, plist::Value(interface.deviceName)}})}}));
    return id;
}

bool NetworkPreferences::addServiceToSet(const std::string& set, const std::string& id) {
    plist::Value sets = child(root_, kSetsKey);
    // Both ends must exist, so a link isn't made to an unknown service or from an unknown set.
    if (!sets.get(set) || !child(root_, kServicesKey).get(id)) return false;
    plist::Value s = child(sets, set);
    plist::Value network = child(s, "Network");
    // Keyed by the service identifier, so adding a service twice rewrites the same link instead of
    // making a duplicate.
    plist::Value services = withEntry(child(network, "Service"), id,
                                      plist::Value::dictionary({{kLinkKey, plist::Value(std::string(kServicePrefix) + id)}}));
    root_ = withEntry(root_, kSetsKey, withEntry(sets, set, withEntry(s, "Network", withEntry(network, "Service", services))));
    return true;
}

bool NetworkPreferences::setPrimaryRank(const std::string& id, Rank rank) {
    if (failing(Operation::kSetRank, "cannot set the rank")) return false;
    if (!child(root_, kServicesKey).get(id)) return false;
    std::optional<plist::Value> value;
    // The default rank is stored as the absence of the key, and copyPrimaryRank() reads a missing
    // key back as the default.
    if (rank != Rank::kDefault) value = plist::Value(std::string(rankName(rank)));
    putService(id, withEntry(service(id), kRankKey, value));
    return true;
}

std::optional<NetworkPreferences::Rank> NetworkPreferences::copyPrimaryRank(const std::string& id) const {
    if (!child(root_, kServicesKey).get(id)) return std::nullopt;
    std::optional<std::string> text = service(id).getString(kRankKey);
    if (!text) return Rank::kDefault;
    // Text that matches none of these ranks reads as the default, whereas an unknown service gives
    // no rank at all.
    for (Rank r : {Rank::kFirst, Rank::kLast, Rank::kNever}) {
        if (*text == rankName(r)) return r;
    }
    return Rank::kDefault;
}

bool NetworkPreferences::addProtocol(const std::string& id, const std::string& type) {
    if (!child(root_, kServicesKey).get(id) || type.empty()) return false;
    plist::Value s = service(id);
    // A protocol is an entry of the service's dictionary, beside its interface and rank. One that
    // is already there keeps its configuration, and the call still succeeds.
    if (!s.get(type)) putService(id, withEntry(s, type, plist::Value::dictionary({})));
    return true;
}

bool NetworkPreferences::hasProtocol(const std::string& id, const std::string& type) const {
    return service(id).get(type) != nullptr;
}

std::optional<plist::Value> NetworkPreferences::copyProtocolConfiguration(const std::string& id,
                                                                          const std::string& type) const {
    return service(id).getDictionary(type);
}

bool NetworkPreferences::setProtocolConfiguration(const std::string& id, const std::string& type,
                                                  const plist::Value& config) {
    // The protocol must have been added first; this call replaces the whole configuration and
    // doesn't merge it with the former one.
    if (!hasProtocol(id, type) || !config.isDictionary()) return false;
    putService(id, withEntry(service(id), type, config));
    return true;
}

bool NetworkPreferences::removeProtocol(const std::string& id, const std::string& type) {
    // Removing a protocol that isn't there returns false, so a second removal fails.
    if (!hasProtocol(id, type)) return false;
    putService(id, withEntry(service(id), type, std::nullopt));
    return true;
}

}  // namespace kestros::net
