/*
 * Keeps a store of containers on disk: a directory per container, plus a metadata plist that says
 * whose it is and whether it is still temporary. The metadata files are the truth; Container
 * objects carry a UUID and path and read the rest again when asked. A container starts out
 * temporary, is filled by its owner, and becomes visible to lookup when replace marks it live.
 * Records change at once under one store lock, while old directory trees are deleted afterwards on
 * a background queue. Code-signing entries share a single plist, and group identifiers live in
 * memory.
 */
#include "kestros/bundle/ContainerManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/bundle/DataProtection.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::bundle {

namespace fs = std::filesystem;
using plist::Value;

namespace {

// One lock for the whole store: the metadata files are read and written as a set.
std::recursive_mutex& storeMutex() {
    // Recursive because public calls hold it while calling helpers that lock again, such as
    // isTemporary and injectedFault. It is not destroyed, so queued work may still use it late in
    // the process's life.
    static auto* m = new std::recursive_mutex;
    return *m;
}

// Group answers by identifier, in memory only. Values are kept as given, so an entry set through
// the test call need not be an array. The caller must hold storeMutex while using the reference.
std::map<std::string, Value>& groupTable() {
    static auto* t = [] {
        auto* t = new std::map<std::string, Value>;
        registerSingletonReset([t] {
            std::lock_guard lock(storeMutex());
            // The reset empties the map instead of deleting it, so the static pointer stays valid.
            t->clear();
        });
        return t;
    }();
    return *t;
}

ContainerFault& faultHook() {
    static auto* f = [] {
        auto* f = new ContainerFault;
        registerSingletonReset([f] {
            std::lock_guard lock(storeMutex());
            *f = nullptr;
        });
        return f;
    }();
    return *f;
}

// Lets a test make one operation fail; with no hook set it returns nothing and the operation goes
// on.
std::optional<Error> injectedFault(ContainerOperation op, ContentClass cls, const std::string& id) {
    std::lock_guard lock(storeMutex());
    // The hook is called through a copy, so it may replace or clear itself while it runs. It runs
    // with the store lock held.
    ContainerFault hook = faultHook();
    return hook ? hook(op, cls, id) : std::nullopt;
}

DataProtectionRequestObserver& protectionObserver() {
    static auto* o = [] {
        auto* o = new DataProtectionRequestObserver;
        registerSingletonReset([o] {
            std::lock_guard lock(storeMutex());
            *o = nullptr;
        });
        return o;
    }();
    return *o;
}

// The part of a container's path that depends on its class. The switch has no default label, so a
// compiler can warn when an enumerator is added without a folder.
const char* kindFolder(ContentClass c) {
    switch (c) {
        case ContentClass::AppBundle: return "Bundle/Application";
        case ContentClass::AppData: return "Data/Application";
        case ContentClass::PluginBundle: return "Bundle/PluginKitPlugin";
        case ContentClass::PluginData: return "Data/PluginKitPlugin";
        case ContentClass::VpnPluginBundle: return "Bundle/VPNPlugin";
        case ContentClass::VpnPluginData: return "Data/VPNPlugin";
        case ContentClass::GroupData: return "Shared/AppGroup";
        case ContentClass::Framework: return "Bundle/Framework";
    }
    return "Unknown";
}

Error containerError(int64_t code, std::string what) { return Error(kContainerErrorDomain, code, std::move(what)); }

// The layout below this folder: .metadata/<uuid>.plist describes a container, .signing.plist holds
// the signing entries, and the content lies at <kind folder>/<uuid>. The record and the directory
// are tied together by the UUID alone.
fs::path base() { return root::path("/var/containers"); }
fs::path metadataDir() { return base() / ".metadata"; }
fs::path metadataPath(const std::string& uuid) { return metadataDir() / (uuid + ".plist"); }
fs::path signingPath() { return base() / ".signing.plist"; }

Result<Value> readMetadata(const std::string& uuid) {
    auto v = plist::readFile(metadataPath(uuid));
    if (!v) return v.error();
    if (!v->isDictionary()) return containerError(kContainerIOError, "container metadata is not a dictionary");
    return *v;
}

Status writeMetadata(const std::string& uuid, const Value& v) {
    std::error_code ec;
    // The error is not looked at here; callers get the outcome of the write that follows.
    fs::create_directories(metadataDir(), ec);
    return plist::writeFile(metadataPath(uuid), v, plist::Format::Binary);
}

// The path is computed, not stored: a record of class AppData gives Data/Application/<uuid> below
// the base folder. A record without an identifier or with a class out of range yields null, and
// the range test must come before the cast.
ContainerPtr fromMetadata(const std::string& uuid, const Value& m) {
    auto id = m.getString("Identifier");
    auto cls = m.getInt("ContentClass");
    if (!id || !cls || !isValidContentClass(int(*cls))) return nullptr;
    auto c = ContentClass(*cls);
    return std::make_shared<Container>(uuid, *id, c, base() / kindFolder(c) / uuid,
                                       m.getBool("Temporary").value_or(false));
}

// Every container of the store, temporary or live.
std::vector<ContainerPtr> allContainers() {
    std::vector<ContainerPtr> out;
    std::error_code ec;
    // Uses the non-throwing form, so a store without a metadata folder is simply empty. One
    // unreadable or incomplete record is skipped and does not hide the others. Each call reads all
    // the records again, and callers hold the store lock so that the set does not change
    // meanwhile.
    for (fs::directory_iterator it(metadataDir(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".plist") continue;
        std::string uuid = it->path().stem().string();
        auto m = readMetadata(uuid);
        if (!m) continue;
        if (auto c = fromMetadata(uuid, *m)) out.push_back(std::move(c));
    }
    return out;
}

// remove_all does not treat a missing path as an error, so deleting a tree that is already gone
// succeeds. Symbolic links are removed themselves, not followed.
Status removeTree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) return Error::posix(ec.value(), "remove " + p.string());
    return {};
}

void applyClass(const fs::path& p, int cls) {
    // Non-blocking, and files and folders only: a pipe an app leaves in its container must not
    // stall the change.
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    // The type is tested on the open descriptor, so the object that was checked is the one that is
    // changed. O_NOFOLLOW above makes the open fail on a link in the last component.
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) (void)setProtectionClassOfDescriptor(fd, cls);
    ::close(fd);
}

}  // namespace

void setContainerFaultForTests(ContainerFault fault) {
    std::lock_guard lock(storeMutex());
    faultHook() = std::move(fault);
}

void setDataProtectionObserverForTests(DataProtectionRequestObserver observer) {
    std::lock_guard lock(storeMutex());
    protectionObserver() = std::move(observer);
}

// Tests raw integers before they are cast to ContentClass; the bounds must move along with the
// enumerators.
bool isValidContentClass(int c) { return c >= 1 && c <= 8; }
// These classes get the folder layout that recreateDefaultStructure lays out; the others get an
// empty directory.
bool isDataClass(ContentClass c) {
    return c == ContentClass::AppData || c == ContentClass::PluginData || c == ContentClass::VpnPluginData ||
           c == ContentClass::GroupData;
}

Container::Container(std::string uuid, std::string identifier, ContentClass contentClass, fs::path path,
                     bool temporary)
    : uuid_(std::move(uuid)), identifier_(std::move(identifier)), contentClass_(contentClass), path_(std::move(path)),
      temporaryAtCreation_(temporary) {}

// Reads the record each time, because replace turns a temporary container live while older objects
// for it are still around. The value from construction serves only when the record cannot be read,
// for example after the container was destroyed.
bool Container::isTemporary() const {
    std::lock_guard lock(storeMutex());
    auto m = readMetadata(uuid_);
    return m ? m->getBool("Temporary").value_or(false) : temporaryAtCreation_;
}

// Three outcomes: an error if the record cannot be read, an empty optional if the key is not set,
// or a copy of the value.
Result<std::optional<Value>> Container::metadataValue(const std::string& key) const {
    std::lock_guard lock(storeMutex());
    auto m = readMetadata(uuid_);
    if (!m) return m.error();
    auto info = m->getDictionary("Info");
    if (!info) return std::optional<Value>();
    if (const Value* v = info->get(key)) return std::optional<Value>(*v);
    return std::optional<Value>();
}

// Reads, changes and writes the whole record under one lock, so that two writers do not lose each
// other's keys. An empty optional removes the key, and a record without "Info" starts from an
// empty dictionary.
Status Container::setMetadataValue(const std::string& key, std::optional<Value> value) {
    std::lock_guard lock(storeMutex());
    if (auto e = injectedFault(ContainerOperation::MetadataWrite, contentClass_, identifier_)) return *e;
    auto m = readMetadata(uuid_);
    if (!m) return m.error();
    plist::Dictionary info(m->getDictionary("Info").value_or(Value::dictionary({})));
    if (value) info.set(key, *value);
    else info.remove(key);
    // The record is copied and only "Info" replaced, which keeps the identifier, class and
    // temporary flag.
    plist::Dictionary d(*m);
    d.set("Info", info.freeze());
    return writeMetadata(uuid_, d.freeze());
}

// Can be repeated: directories that exist are left as they are with their contents, and only
// missing ones are created.
Status Container::recreateDefaultStructure() {
    if (auto e = injectedFault(ContainerOperation::RecreateStructure, contentClass_, identifier_)) return *e;
    std::error_code ec;
    fs::create_directories(path_, ec);
    if (ec) return Error::posix(ec.value(), "create " + path_.string());
    if (!isDataClass(contentClass_)) return {};
    for (const char* sub : {"Documents", "Library", "Library/Caches", "Library/Preferences", "tmp"}) {
        fs::create_directories(path_ / sub, ec);
        if (ec) return Error::posix(ec.value(), "create " + (path_ / sub).string());
    }
    return {};
}

// Empties the container but keeps its directory, UUID and record, then lays out the default
// folders again. It stops at the first entry that cannot be removed, so a failure may leave the
// content partly deleted.
Status Container::wipe() {
    if (auto e = injectedFault(ContainerOperation::Wipe, contentClass_, identifier_)) return *e;
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
        if (auto st = removeTree(it->path()); !st) return st;
    if (ec) return Error::posix(ec.value(), "list " + path_.string());
    return recreateDefaultStructure();
}

Result<uint64_t> Container::diskUsage() const { return diskUsage(nullptr); }

Result<uint64_t> Container::diskUsage(uint64_t* counted) const {
    uint64_t total = 0;
    auto failed = [&](Error e) -> Result<uint64_t> {
        // On failure the caller still gets the sum reached so far through counted, beside the
        // error.
        if (counted) *counted = total;
        return e;
    };
    std::error_code ec;
    fs::recursive_directory_iterator it(path_, fs::directory_options::none, ec), end;
    if (ec) return failed(Error::posix(ec.value(), "walk " + path_.string()));
    for (; it != end; it.increment(ec)) {
        if (ec) return failed(Error::posix(ec.value(), "walk " + path_.string()));
        struct stat st;
        // Counts the space allocated, not the file length: st_blocks is in units of 512 bytes, so
        // a file with 8 blocks adds 4096 even if it holds one byte. lstat counts a link itself
        // rather than its target, and an entry that vanished during the walk adds nothing.
        if (::lstat(it->path().c_str(), &st) == 0) total += uint64_t(st.st_blocks) * 512;
    }
    // Asked after the walk, so an injected failure still reports the full sum through counted.
    if (auto e = injectedFault(ContainerOperation::DiskUsage, contentClass_, identifier_)) return failed(*e);
    if (counted) *counted = total;
    return total;
}

ContainerManager& ContainerManager::shared() {
    static auto* m = new ContainerManager;
    return *m;
}

fs::path ContainerManager::baseDirectory() const { return base(); }

// Returns the temporary container already recorded for this class and identifier, or makes one.
// The flag in the result is true for a reused container, whose earlier content is still in it.
Result<ContainerManager::Temporary> ContainerManager::temporaryContainer(ContentClass cls, const std::string& id) {
    if (!isValidContentClass(int(cls)) || id.empty())
        return containerError(kContainerInvalidArgument, "bad content class or identifier");
    std::lock_guard lock(storeMutex());
    for (auto& c : allContainers())
        if (c->contentClass() == cls && c->identifier() == id && c->isTemporary()) return Temporary{c, true};
    // A fresh UUID names both the record and the directory, so a live container of the same
    // identifier can exist beside this one until replace is called.
    std::string uuid = UUID::createString();
    auto c = std::make_shared<Container>(uuid, id, cls, base() / kindFolder(cls) / uuid, true);
    if (auto st = writeMetadata(uuid, Value::dictionary({{"Identifier", Value(id)},
                                                          {"ContentClass", Value(int(cls))},
                                                          {"Temporary", Value(true)},
                                                          {"Info", Value::dictionary({})}}));
        !st)
        return st.error();
    if (auto st = c->recreateDefaultStructure(); !st) return st.error();
    return Temporary{c, false};
}

// Temporary containers are passed over, so one that is still being filled is reported as
// kNoSuchContainer here.
Result<ContainerPtr> ContainerManager::lookup(ContentClass cls, const std::string& id) {
    std::lock_guard lock(storeMutex());
    if (auto e = injectedFault(ContainerOperation::Lookup, cls, id)) return *e;
    for (auto& c : allContainers())
        if (c->contentClass() == cls && c->identifier() == id && !c->isTemporary()) return c;
    return containerError(kNoSuchContainer, "no container of class " + std::to_string(int(cls)) + " for identifier");
}

Result<std::vector<ContainerPtr>> ContainerManager::containers(ContentClass cls) {
    std::lock_guard lock(storeMutex());
    std::vector<ContainerPtr> out;
    for (auto& c : allContainers())
        if (c->contentClass() == cls && !c->isTemporary()) out.push_back(c);
    // The directory order is unspecified; sorting by identifier gives a stable list.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->identifier() < b->identifier(); });
    return out;
}

// Makes the replacement live and retires the old containers. The returned status covers the
// records only; the result of deleting the old content reaches the completion later. existing may
// be null, as for a first installation.
Status ContainerManager::replace(const ContainerPtr& existing, const ContainerPtr& replacement,
                                 DeletionCompletion deleted) {
    if (!replacement) return containerError(kContainerInvalidArgument, "no replacement container");
    std::lock_guard lock(storeMutex());
    if (auto e = injectedFault(ContainerOperation::Replace, replacement->contentClass(), replacement->identifier())) return *e;
    // Asked here, under the lock, but delivered through the completion: it stands for a failure of
    // the later deletion and does not stop the replacement.
    auto deleteFault = injectedFault(ContainerOperation::DeleteAfterReplace, replacement->contentClass(),
                                     replacement->identifier());
    auto m = readMetadata(replacement->uuid());
    if (!m) return m.error();
    // An older live container of the same identifier goes too, so that lookups stay unique.
    std::vector<ContainerPtr> old;
    for (auto& c : allContainers())
        if (c->contentClass() == replacement->contentClass() && c->identifier() == replacement->identifier() &&
            !c->isTemporary() && c->uuid() != replacement->uuid())
            old.push_back(c);
    // existing may have another identifier or still be temporary, so the search above can miss it.
    // It is added only if absent, to avoid deleting it twice, and not if it is the replacement
    // itself, whose content would be lost.
    if (existing && existing->uuid() != replacement->uuid() &&
        std::none_of(old.begin(), old.end(), [&](const auto& c) { return c->uuid() == existing->uuid(); }))
        old.push_back(existing);
    plist::Dictionary d(*m);
    // The replacement goes live before the old records are removed. If this write fails, the
    // function returns with the old containers untouched.
    d.set("Temporary", Value(false));
    if (auto st = writeMetadata(replacement->uuid(), d.freeze()); !st) return st;
    for (auto& c : old) {
        std::error_code ec;
        fs::remove(metadataPath(c->uuid()), ec);
    }
    // Deleting a large tree can take long, so it runs without the store lock. The old records are
    // gone by then, so lookups no longer find these containers. The list is captured by value,
    // which keeps the objects alive.
    dispatch::Queue::global()->async([old, deleted = std::move(deleted), deleteFault] {
        std::optional<Error> failure = deleteFault;
        // A failure does not end the loop: the remaining trees are still deleted, and the first
        // error is the one reported.
        for (auto& c : old)
            if (auto st = removeTree(c->path()); !st && !failure) failure = st.error();
        if (deleted) deleted(failure);
    });
    return {};
}

// The completion runs on the global queue on both paths, including an injected fault, so it is not
// called from inside this function.
void ContainerManager::destroy(const ContainerPtr& container, DeletionCompletion done) {
    if (auto e = injectedFault(ContainerOperation::Destroy, container->contentClass(), container->identifier())) {
        dispatch::Queue::global()->async([e, done = std::move(done)] {
            if (done) done(e);
        });
        return;
    }
    {
        std::lock_guard lock(storeMutex());
        std::error_code ec;
        // Once the record is gone the container can no longer be looked up, even while its content
        // is still being deleted.
        fs::remove(metadataPath(container->uuid()), ec);
    }
    dispatch::Queue::global()->async([container, done = std::move(done)] {
        auto st = removeTree(container->path());
        if (done) done(st ? std::nullopt : std::optional<Error>(st.error()));
    });
}

// Moves the content to a directory with a new UUID and returns a new object for it. The object
// passed in keeps the old UUID and path, so callers must go on with the returned one.
Result<ContainerPtr> ContainerManager::regenerateDirectoryUUID(const ContainerPtr& container) {
    if (!container) return containerError(kContainerInvalidArgument, "no container");
    std::lock_guard lock(storeMutex());
    auto m = readMetadata(container->uuid());
    if (!m) return containerError(kNoSuchContainer, "no such container in the store");
    // Only the UUID differs. The record is written again unchanged, so identifier, class,
    // temporary flag and "Info" carry over, and the new path follows from the class and the new
    // UUID.
    auto moved = fromMetadata(UUID::createString(), *m);
    if (!moved) return containerError(kContainerIOError, "container metadata is incomplete");
    // The new record first, so that a crash leaves the content reachable under one of the two.
    if (auto st = writeMetadata(moved->uuid(), *m); !st) return st.error();
    std::error_code ec;
    fs::rename(container->path(), moved->path(), ec);
    if (ec) {
        std::error_code ignored;
        // The content did not move, so the new record is taken back and the old one stays valid. A
        // separate error code is used because ec is still needed for the message.
        fs::remove(metadataPath(moved->uuid()), ignored);
        return containerError(kContainerIOError, "could not move the container directory: " + ec.message());
    }
    // Removed last: until the rename has succeeded, the old record is the one that points to the
    // content.
    fs::remove(metadataPath(container->uuid()), ec);
    return moved;
}

// All identifiers share one file, so it is read, changed and written back under the lock. An
// earlier entry for the same id is replaced as a whole, both "Info" and "Options".
Status ContainerManager::setCodeSigningInfo(const std::string& id, const Value& info, const Value& options) {
    std::lock_guard lock(storeMutex());
    plist::Dictionary all;
    if (auto v = plist::readFile(signingPath()); v && v->isDictionary()) all = plist::Dictionary(*v);
    all.set(id, Value::dictionary({{"Info", info}, {"Options", options}}));
    std::error_code ec;
    fs::create_directories(base(), ec);
    // Callers see the manager's own result code, as for every other call.
    if (auto st = plist::writeFile(signingPath(), all.freeze(), plist::Format::Binary); !st) {
        Error e = containerError(kContainerIOError, "code signing information not stored");
        e.setUnderlying(st.error());
        return e;
    }
    return {};
}

// Returns the "Info" part of the entry. A missing file, a missing entry and an entry without
// "Info" all give kNoSuchContainer, while a damaged store gives kContainerIOError.
Result<Value> ContainerManager::codeSigningInfo(const std::string& id) {
    std::lock_guard lock(storeMutex());
    auto v = plist::readFile(signingPath());
    if (!v) {
        std::error_code ec;
        // A store that is there but cannot be read is a failure, not an empty store.
        if (fs::symlink_status(signingPath(), ec).type() != fs::file_type::not_found) {
            Error e = containerError(kContainerIOError, "code signing information cannot be read");
            e.setUnderlying(v.error());
            return e;
        }
        return containerError(kNoSuchContainer, "no code-signing information stored");
    }
    if (!v->isDictionary()) return containerError(kContainerIOError, "code signing information store is not a dictionary");
    if (auto e = v->getDictionary(id))
        if (const Value* info = e->get("Info")) return *info;
    return containerError(kNoSuchContainer, "no code-signing information stored");
}

// Drops the entries of all identifiers. Removing a file that does not exist is not an error, so
// clearing twice succeeds.
Status ContainerManager::clearCodeSigningCache() {
    std::lock_guard lock(storeMutex());
    std::error_code ec;
    fs::remove(signingPath(), ec);
    if (ec) return Error::posix(ec.value(), "remove signing cache");
    return {};
}

// Applies a protection class to the container's directory and what lies below it, then passes a
// result code to the completion on the global queue. It is 1 when the container was found and the
// device unlocked; otherwise it is one of the container error codes.
void ContainerManager::setDataProtection(ContentClass cls, const std::string& id, int protectionClass, bool userApp,
                                         bool retryIfLocked, std::function<void(uint64_t)> completion) {
    DataProtectionRequestObserver observer;
    {
        std::lock_guard lock(storeMutex());
        observer = protectionObserver();
    }
    // Called outside the store lock, on a copy, and again for each retry after an unlock.
    if (observer) observer(cls, id, protectionClass, userApp, retryIfLocked);
    auto c = lookup(cls, id);
    uint64_t result = 1;
    if (!c) {
        result = uint64_t(kNoSuchContainer);
    } else if (deviceLocked() && retryIfLocked) {
        // The whole request is run again after the unlock, with a new lookup, since the container
        // may have been replaced or removed by then. The completion moves along and is not called
        // on this path. If the device is locked again by that time, the request waits once more.
        runAfterNextUnlock([this, cls, id, protectionClass, userApp, completion = std::move(completion)]() mutable {
            setDataProtection(cls, id, protectionClass, userApp, true, std::move(completion));
        });
        return;
    } else if (deviceLocked()) {
        result = uint64_t(kContainerDeviceLocked);
    } else {
        std::error_code ec;
        // The recursive walk does not report its starting folder, so the container's own directory
        // is done first. Links are passed over, so nothing outside the container is changed
        // through them.
        applyClass((*c)->path(), protectionClass);
        for (fs::recursive_directory_iterator it((*c)->path(), ec), end; !ec && it != end; it.increment(ec))
            if (!it->is_symlink(ec)) applyClass(it->path(), protectionClass);
    }
    dispatch::Queue::global()->async([completion = std::move(completion), result] {
        if (completion) completion(result);
    });
}

// An unknown identifier or an entry that is not an array gives an empty list, and elements that
// are not strings are left out.
std::vector<std::string> ContainerManager::groupContainerIdentifiers(const std::string& id) {
    std::lock_guard lock(storeMutex());
    std::vector<std::string> out;
    auto it = groupTable().find(id);
    if (it != groupTable().end() && it->second.isArray())
        for (const auto& g : it->second.elements())
            if (g.isString()) out.push_back(g.stringValue());
    return out;
}

// Replaces the whole list for the identifier; it does not add to it. The values are built before
// the lock is taken.
void ContainerManager::setGroupContainerIdentifiers(const std::string& id, std::vector<std::string> groups) {
    std::vector<Value> values;
    for (auto& g : groups) values.emplace_back(std::move(g));
    std::lock_guard lock(storeMutex());
    groupTable()[id] = Value::array(std::move(values));
}

// Unlike groupContainerIdentifiers this returns the stored value as it stands, whatever its type.
// An unknown identifier is no failure: it gives an empty array and error 0. An empty optional
// comes with a code, and error may be null if the caller does not want it.
std::optional<Value> ContainerManager::copyGroupContainerIdentifiers(const char* id, uint64_t* error) {
    auto fail = [&](uint64_t code) {
        if (error) *error = code;
        return std::optional<Value>();
    };
    if (!id || !*id) return fail(uint64_t(kContainerInvalidArgument));
    std::lock_guard lock(storeMutex());
    if (auto e = injectedFault(ContainerOperation::GroupIdentifiers, ContentClass::GroupData, id))
        return fail(uint64_t(e->code()));
    if (error) *error = 0;
    auto it = groupTable().find(id);
    return it == groupTable().end() ? Value::array(std::vector<Value>{}) : it->second;
}

// Stores any value, not just an array of strings, so a test can see how callers take an answer of
// an unexpected type.
void ContainerManager::setGroupContainerIdentifierAnswerForTests(const std::string& id, Value answer) {
    std::lock_guard lock(storeMutex());
    groupTable()[id] = std::move(answer);
}

}  // namespace kestros::bundle
