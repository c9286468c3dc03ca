#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/PlistError.h"
#include "kestros/plist/Value.h"

namespace kestros::plist {

// Keyed archives: an object graph flattened into a binary property list of this layout:
//   { "$archiver": "KestrosKeyedArchiver", "$version": 100000,
//     "$top": { "root": UID },
//     "$objects": [ "$null", ... ] }
// Each archived object is a dictionary in "$objects" with "$class" (UID of a class record
// { "$classname": name, "$classes": [name, superclasses...] }) and the keys it encoded. Integers,
// reals and booleans sit inline in the object; strings, data and other plain values are entries
// of "$objects" of their own, referenced by UID. UID 0 is the nil object. An object referenced
// twice is archived once, so shared references and cycles encode; decoding refuses cycles.

class Archiver;
class Unarchiver;

// A class whose instances can be archived. Decoding goes through the class registry: register a
// factory under className() with registerArchivableClass().
class Archivable {
public:
    virtual ~Archivable() = default;
    virtual std::string className() const = 0;
    // Superclass names, nearest first, recorded in the class record.
    virtual std::vector<std::string> superclassNames() const { return {}; }
    virtual void encodeWithCoder(Archiver& coder) const = 0;
};

using ArchivablePtr = std::shared_ptr<Archivable>;
using ArchivableFactory = std::function<Result<ArchivablePtr>(Unarchiver&)>;

// Process-wide registry name -> factory. Registering a name again replaces its factory.
void registerArchivableClass(const std::string& className, ArchivableFactory factory);
// For a class T with `static Result<std::shared_ptr<T>> decode(Unarchiver&)`.
template <class T>
void registerArchivableClass(const std::string& className) {
    registerArchivableClass(className, [](Unarchiver& coder) -> Result<ArchivablePtr> {
        auto r = T::decode(coder);
        if (!r) return r.error();
        return ArchivablePtr(std::move(*r));
    });
}

// Receives the keys of the object being encoded. Encoding errors (a reserved key starting with
// "$", a key used outside encodeWithCoder, a graph nested too deeply) are kept and returned by
// archivedData().
class Archiver {
public:
    Archiver();
    void encodeObject(std::string_view key, const std::shared_ptr<const Archivable>& object);
    void encodeObjects(std::string_view key, const std::vector<std::shared_ptr<const Archivable>>& objects);
    void encodeInt(std::string_view key, int64_t v);
    void encodeDouble(std::string_view key, double v);
    void encodeBool(std::string_view key, bool v);
    void encodeString(std::string_view key, std::string v);
    void encodeData(std::string_view key, Bytes v);
    // A plain property-list value, stored as itself.
    void encodeValue(std::string_view key, const Value& v);

    // The archive with `root` at "$top"."root"; ends this archiver's use.
    Result<Value> finish(const std::shared_ptr<const Archivable>& root);
    Result<Value> finish(const Value& root);

private:
    bool keyAllowed(std::string_view key);
    uint64_t objectUid(const std::shared_ptr<const Archivable>& object);
    uint64_t valueUid(const Value& v);
    uint64_t classUid(const Archivable& object);
    Result<Value> assemble(uint64_t rootUid);

    std::vector<Value> objects_;
    std::vector<Dictionary> stack_;  // objects being encoded, innermost last
    std::unordered_map<const Archivable*, uint64_t> objectUids_;
    std::unordered_map<std::string, uint64_t> classUids_, stringUids_;
    std::optional<Error> error_;
};

// Reads an archive against a set of allowed class names: an object of any other class is
// refused with ErrorCode::ClassRefused before its factory runs. Decode calls read the keys of the
// object being decoded (at the top level: "root"). A key that is absent or holds another type
// gives nullopt.
class Unarchiver {
public:
    static Result<Unarchiver> create(std::span<const uint8_t> data, std::set<std::string> allowedClasses);

    bool containsValue(std::string_view key) const;
    // Nil when the key holds the nil object; an error when absent, refused or malformed.
    Result<ArchivablePtr> decodeObject(std::string_view key);
    template <class T>
    Result<std::shared_ptr<T>> decodeObjectOf(std::string_view key) {
        auto r = decodeObject(key);
        if (!r) return r.error();
        if (!*r) return std::shared_ptr<T>();
        auto t = std::dynamic_pointer_cast<T>(*r);
        if (!t) return wrongType(key);
        return t;
    }
    Result<std::vector<ArchivablePtr>> decodeObjects(std::string_view key);
    std::optional<int64_t> decodeInt(std::string_view key) const;
    std::optional<double> decodeDouble(std::string_view key) const;
    std::optional<bool> decodeBool(std::string_view key) const;
    std::optional<std::string> decodeString(std::string_view key) const;
    std::optional<Bytes> decodeData(std::string_view key) const;
    std::optional<Value> decodeValue(std::string_view key) const;

    // The root object of the archive.
    Result<ArchivablePtr> decodeRoot() { return decodeObject("root"); }

private:
    Unarchiver() = default;
    const Value& current() const { return *stack_.back(); }
    const Value* referenced(std::string_view key) const;
    Result<ArchivablePtr> decodeUid(uint64_t uid);
    Error wrongType(std::string_view key) const;

    Value archive_;
    std::span<const Value> objects_;
    std::set<std::string> allowed_;
    std::vector<const Value*> stack_;
    std::unordered_map<uint64_t, ArchivablePtr> decoded_;
    std::set<uint64_t> inProgress_;
};

Result<Bytes> archivedData(const std::shared_ptr<const Archivable>& root);
// A plain value as the root, for callers that archive plain values only.
Result<Bytes> archivedData(const Value& root);

Result<ArchivablePtr> unarchive(std::span<const uint8_t> data, const std::set<std::string>& allowedClasses);
template <class T>
Result<std::shared_ptr<T>> unarchive(std::span<const uint8_t> data, const std::set<std::string>& allowedClasses) {
    auto u = Unarchiver::create(data, allowedClasses);
    if (!u) return u.error();
    return u->decodeObjectOf<T>("root");
}
// The plain root value of an archive made by archivedData(const Value&).
Result<Value> unarchiveValue(std::span<const uint8_t> data);

}  // namespace kestros::plist
