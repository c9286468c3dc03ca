/*
 * Flattens a graph of objects into a table of plain values that refer to each other by index, and
 * rebuilds the graph from such a table. Archiver gives each object a slot in $objects and keeps a
 * stack of the dictionaries being filled, so that the encode calls an object makes land in its own
 * record. Unarchiver checks the outer layout, then follows the uids from $top, running the factory
 * registered for a class name. The registry is shared by the whole process behind a mutex, and a
 * class must be registered before its objects are decoded.
 */
#include "kestros/plist/KeyedArchive.h"

#include <mutex>

#include "kestros/plist/Serialization.h"

namespace kestros::plist {

namespace {

constexpr const char* kArchiverName = "KestrosKeyedArchiver";
constexpr int64_t kArchiveVersion = 100000;

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, ArchivableFactory> factories;
};

Registry& registry() {
    // Built on first use, so classes can be registered from static initialisers in other source
    // files.
    static Registry r;
    return r;
}

std::optional<ArchivableFactory> factoryFor(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(name);
    if (it == r.factories.end()) return std::nullopt;
    // Returns a copy, so the factory runs after the lock is released. Decoding nested objects
    // comes back here, and the mutex is not recursive.
    return it->second;
}

Error archiveError(std::string message) { return makeError(ErrorCode::ArchiveInvalid, "keyed archive: " + message); }

}  // namespace

void registerArchivableClass(const std::string& className, ArchivableFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Registering a name again replaces its earlier factory.
    r.factories[className] = std::move(factory);
}

// ---------------------------------------------------------------- Archiver

Archiver::Archiver() { objects_.push_back(Value("$null")); }

// The first error sticks: later encode calls do nothing and assemble reports it. Keys starting
// with '$' are refused because "$class" lives in the same dictionary as the object's own keys.
bool Archiver::keyAllowed(std::string_view key) {
    if (error_) return false;
    if (stack_.empty()) {
        error_ = archiveError("key \"" + std::string(key) + "\" encoded outside encodeWithCoder");
        return false;
    }
    if (!key.empty() && key[0] == '$') {
        error_ = archiveError("key \"" + std::string(key) + "\" is reserved");
        return false;
    }
    return true;
}

// Writes one class record per name, shared by the objects of that class. The superclass names come
// from the first such object; the Unarchiver reads just $classname.
uint64_t Archiver::classUid(const Archivable& object) {
    std::string name = object.className();
    auto it = classUids_.find(name);
    if (it != classUids_.end()) return it->second;
    Array classes;
    classes.append(name);
    for (auto& s : object.superclassNames()) classes.append(s);
    uint64_t uid = objects_.size();
    objects_.push_back(Value::dictionary({{"$classname", name}, {"$classes", std::move(classes).freeze()}}));
    classUids_.emplace(std::move(name), uid);
    return uid;
}

// Uid 0 stands for null, and it is also returned once an error is set, so callers test error_
// before using the result. Identity is the object's address: equal but distinct objects get
// separate records.
uint64_t Archiver::objectUid(const std::shared_ptr<const Archivable>& object) {
    if (!object || error_) return 0;
    auto it = objectUids_.find(object.get());
    if (it != objectUids_.end()) return it->second;  // shared or cyclic reference
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
        error_ = makeError(ErrorCode::TooDeep, "keyed archive: object graph nested deeper than " +
                                                   std::to_string(kMaxDepth));
        return 0;
    }
    uint64_t uid = objects_.size();
    // The slot is taken and recorded before the object encodes itself, so a cycle leading back
    // here finds its uid and does not recurse forever. For a first object the table is $null at 0,
    // the object at 1 and its class at 2.
    objects_.emplace_back();
    objectUids_.emplace(object.get(), uid);
    Dictionary d;
    d.set("$class", Value::uid(classUid(*object)));
    stack_.push_back(std::move(d));
    object->encodeWithCoder(*this);
    // Indexes afresh, because encoding the children may have grown objects_ and moved its
    // elements. The pop happens after an error too, so the stack stays balanced for the enclosing
    // objects.
    objects_[uid] = std::move(stack_.back()).freeze();
    stack_.pop_back();
    return uid;
}

uint64_t Archiver::valueUid(const Value& v) {
    // Equal strings share a slot; other values get a new one per call. The index stored is the one
    // the push below will fill. The constructor does not enter "$null" here, so an encoded string
    // "$null" gets its own slot and is not taken for null.
    if (v.isString()) {
        auto it = stringUids_.find(v.stringValue());
        if (it != stringUids_.end()) return it->second;
        stringUids_.emplace(v.stringValue(), objects_.size());
    }
    objects_.push_back(v);
    return objects_.size() - 1;
}

void Archiver::encodeObject(std::string_view key, const std::shared_ptr<const Archivable>& object) {
    if (!keyAllowed(key)) return;
    // Must run before stack_.back() is taken, as it pushes and pops records on the same stack.
    uint64_t uid = objectUid(object);
    if (!error_) stack_.back().set(std::string(key), Value::uid(uid));
}

void Archiver::encodeObjects(std::string_view key, const std::vector<std::shared_ptr<const Archivable>>& objects) {
    if (!keyAllowed(key)) return;
    Array refs;
    // Null elements become uid 0, so positions in the list are kept.
    for (const auto& o : objects) refs.append(Value::uid(objectUid(o)));
    if (!error_) stack_.back().set(std::string(key), Value::uid(valueUid(std::move(refs).freeze())));
}

// Integers, doubles and booleans are stored directly in the record, whereas strings, data and
// other values go into the table and leave a uid. The decode methods depend on this split.
void Archiver::encodeInt(std::string_view key, int64_t v) {
    if (keyAllowed(key)) stack_.back().set(std::string(key), Value(v));
}
void Archiver::encodeDouble(std::string_view key, double v) {
    if (keyAllowed(key)) stack_.back().set(std::string(key), Value(v));
}
void Archiver::encodeBool(std::string_view key, bool v) {
    if (keyAllowed(key)) stack_.back().set(std::string(key), Value(v));
}
void Archiver::encodeString(std::string_view key, std::string v) { encodeValue(key, Value(std::move(v))); }
void Archiver::encodeData(std::string_view key, Bytes v) { encodeValue(key, Value::data(std::move(v))); }
void Archiver::encodeValue(std::string_view key, const Value& v) {
    if (keyAllowed(key)) stack_.back().set(std::string(key), Value::uid(valueUid(v)));
}

// Moves the table out, so an Archiver serves for one archive.
Result<Value> Archiver::assemble(uint64_t rootUid) {
    if (error_) return *error_;
    return Value::dictionary({{"$archiver", kArchiverName},
                              {"$version", kArchiveVersion},
                              {"$top", Value::dictionary({{"root", Value::uid(rootUid)}})},
                              {"$objects", Value::array(std::move(objects_))}});
}

Result<Value> Archiver::finish(const std::shared_ptr<const Archivable>& root) { return assemble(objectUid(root)); }

// A null Value takes a slot of its own, uid 1 in a new archiver, and so differs from a null
// object, which is uid 0.
Result<Value> Archiver::finish(const Value& root) { return assemble(valueUid(root)); }

Result<Bytes> archivedData(const std::shared_ptr<const Archivable>& root) {
    auto archive = Archiver().finish(root);
    if (!archive) return archive.error();
    return encodeBinary(*archive);
}

Result<Bytes> archivedData(const Value& root) {
    auto archive = Archiver().finish(root);
    if (!archive) return archive.error();
    return encodeBinary(*archive);
}

// ---------------------------------------------------------------- Unarchiver

Result<Unarchiver> Unarchiver::create(std::span<const uint8_t> data, std::set<std::string> allowedClasses) {
    auto decoded = decode(data);
    if (!decoded) return decoded.error();
    Unarchiver u;
    u.archive_ = std::move(*decoded);
    u.allowed_ = std::move(allowedClasses);
    const Value& a = u.archive_;
    if (a.getString("$archiver") != kArchiverName) return archiveError("not a " + std::string(kArchiverName) + " archive");
    if (a.getInt("$version") != kArchiveVersion) return archiveError("unsupported version");
    const Value* top = a.get("$top");
    const Value* objects = a.get("$objects");
    if (!top || !top->isDictionary() || !objects || !objects->isArray()) return archiveError("missing $top or $objects");
    // Slot 0 must be the placeholder, since uid 0 is treated as null without looking at the table.
    if (objects->size() == 0 || objects->getString(size_t(0)) != "$null") return archiveError("$objects does not start with $null");
    u.objects_ = objects->elements();
    // The stack starts with $top, so keys are first looked up there. The pointer leads into the
    // tree that archive_ keeps alive, not into u itself, and so survives the move on return.
    u.stack_.push_back(top);
    return u;
}

// Gives nullptr alike for a missing key, a value stored directly, uid 0 and an index out of range,
// so the optional-returning decoders cannot tell these apart.
const Value* Unarchiver::referenced(std::string_view key) const {
    const Value* ref = current().get(key);
    if (!ref || !ref->isUid() || ref->uidValue() >= objects_.size() || ref->uidValue() == 0) return nullptr;
    return &objects_[ref->uidValue()];
}

bool Unarchiver::containsValue(std::string_view key) const { return current().contains(key); }

Error Unarchiver::wrongType(std::string_view key) const {
    return archiveError("value for key \"" + std::string(key) + "\" has an unexpected type");
}

Result<ArchivablePtr> Unarchiver::decodeUid(uint64_t uid) {
    if (uid == 0) return ArchivablePtr();
    if (uid >= objects_.size()) return archiveError("reference " + std::to_string(uid) + " is out of range");
    // A finished object is handed out again, so references shared in the archive share one object
    // after decoding.
    if (auto it = decoded_.find(uid); it != decoded_.end()) return it->second;
    // A factory returns its object when it is done, so there is nothing yet to hand out for a
    // cycle. The Archiver can write cycles, but they are refused here.
    if (inProgress_.count(uid)) return archiveError("object " + std::to_string(uid) + " refers back to itself");
    // The stack already holds $top, so '>' allows kMaxDepth nested objects, the same number as
    // '>=' on the Archiver's initially empty stack.
    if (stack_.size() > static_cast<size_t>(kMaxDepth))
        return makeError(ErrorCode::TooDeep, "keyed archive: object graph nested deeper than " + std::to_string(kMaxDepth));
    const Value& object = objects_[uid];
    const Value* cls = object.get("$class");
    if (!cls || !cls->isUid() || cls->uidValue() >= objects_.size())
        return archiveError("object " + std::to_string(uid) + " has no class");
    auto name = objects_[cls->uidValue()].getString("$classname");
    if (!name) return archiveError("class record of object " + std::to_string(uid) + " has no $classname");
    // Tested before the factory is looked up, so a registered class that the caller did not list
    // is not instantiated.
    if (!allowed_.count(*name))
        return makeError(ErrorCode::ClassRefused, "keyed archive: class " + *name + " is not allowed here");
    auto factory = factoryFor(*name);
    if (!factory) return archiveError("no decoder registered for class " + *name);
    inProgress_.insert(uid);
    // While the factory runs, its decode calls read from this record. Both marks are taken back
    // before the result is examined, so an error return leaves the state as it was; a failed
    // object is not cached.
    stack_.push_back(&object);
    auto result = (*factory)(*this);
    stack_.pop_back();
    inProgress_.erase(uid);
    if (!result) return result.error();
    if (!*result) return archiveError("decoder of class " + *name + " gave no object");
    decoded_.emplace(uid, *result);
    return *result;
}

Result<ArchivablePtr> Unarchiver::decodeObject(std::string_view key) {
    const Value* ref = current().get(key);
    if (!ref) return archiveError("no value for key \"" + std::string(key) + "\"");
    if (!ref->isUid()) return wrongType(key);
    return decodeUid(ref->uidValue());
}

Result<std::vector<ArchivablePtr>> Unarchiver::decodeObjects(std::string_view key) {
    const Value* list = referenced(key);
    if (!list) return archiveError("no object list for key \"" + std::string(key) + "\"");
    if (!list->isArray()) return wrongType(key);
    std::vector<ArchivablePtr> out;
    for (const auto& ref : list->elements()) {
        if (!ref.isUid()) return wrongType(key);
        auto o = decodeUid(ref.uidValue());
        // One failing element fails the whole list, while uid 0 gives a null pointer in its place.
        if (!o) return o.error();
        out.push_back(std::move(*o));
    }
    return out;
}

std::optional<int64_t> Unarchiver::decodeInt(std::string_view key) const { return current().getInt(key); }
std::optional<double> Unarchiver::decodeDouble(std::string_view key) const { return current().getDouble(key); }
std::optional<bool> Unarchiver::decodeBool(std::string_view key) const { return current().getBool(key); }

std::optional<std::string> Unarchiver::decodeString(std::string_view key) const {
    const Value* v = referenced(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

std::optional<Bytes> Unarchiver::decodeData(std::string_view key) const {
    const Value* v = referenced(key);
    if (!v || !v->isData()) return std::nullopt;
    return v->dataValue();
}

std::optional<Value> Unarchiver::decodeValue(std::string_view key) const {
    const Value* v = referenced(key);
    // A dictionary with "$class" is an object's record, which must go through decodeObject and its
    // class checks.
    if (!v || (v->isDictionary() && v->contains("$class"))) return std::nullopt;  // an archived object
    return *v;
}

Result<ArchivablePtr> unarchive(std::span<const uint8_t> data, const std::set<std::string>& allowedClasses) {
    auto u = Unarchiver::create(data, allowedClasses);
    if (!u) return u.error();
    return u->decodeRoot();
}

Result<Value> unarchiveValue(std::span<const uint8_t> data) {
    // No class needs to be allowed, as decodeValue runs no factory. An archive whose root is an
    // object or null ends in the error below.
    auto u = Unarchiver::create(data, {});
    if (!u) return u.error();
    auto v = u->decodeValue("root");
    if (!v) return archiveError("root is not a plain value");
    return std::move(*v);
}

}  // namespace kestros::plist
