#pragma once

// QPC values: the objects that travel in messages. A handle (`qpc_object_t`) is a shared pointer;
// scalars are immutable, arrays and dictionaries are mutable and are copied when sent, so a sender
// may change a dictionary after sending it. Dictionaries keep insertion order; setting an existing
// key replaces its value in place.
//
// Descriptor objects (fd, Mach send right) own a duplicate of the descriptor given and close it
// when released. Typed getters treat a value of another type like an absent one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestros/base/UUID.h"

namespace kestros::qpc {

enum class Type : uint8_t {
    Null, Bool, Int64, UInt64, Double, String, Data, Date, UUID, Array, Dictionary,
    Fd, MachSendRight, Endpoint, Error, Connection
};
const char* typeName(Type type);

class Object;
using ObjectPtr = std::shared_ptr<Object>;
using Bytes = std::vector<uint8_t>;
using DictEntry = std::pair<std::string, ObjectPtr>;

namespace detail {
struct MessageContext;
}

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    static ObjectPtr null();
    static ObjectPtr boolean(bool b);
    static ObjectPtr int64(int64_t v);
    static ObjectPtr uint64(uint64_t v);
    static ObjectPtr real(double v);
    static ObjectPtr string(std::string v);
    static ObjectPtr data(Bytes v);
    // Nanoseconds since 1970-01-01 UTC.
    static ObjectPtr date(int64_t nanosecondsSince1970);
    static ObjectPtr uuid(const UUID& v);
    static ObjectPtr array(std::vector<ObjectPtr> elements = {});
    static ObjectPtr dictionary();
    // Duplicates fd; nullptr when fd is not open.
    static ObjectPtr fd(int fd);
    // A Mach send right: here a connected socket descriptor (duplicated).
    static ObjectPtr sendRight(int fd);
    // Takes ownership of fd without duplicating it.
    static ObjectPtr adoptFd(int fd, Type kind = Type::Fd);
    // An error object with a description (QPC_ERROR_KEY_DESCRIPTION).
    static ObjectPtr error(std::string description);

    Type type() const { return type_; }
    bool is(Type t) const { return type_ == t; }

    // Scalar values; 0/empty for other types.
    bool boolValue() const { return type_ == Type::Bool && i_ != 0; }
    int64_t int64Value() const { return type_ == Type::Int64 ? i_ : 0; }
    uint64_t uint64Value() const { return type_ == Type::UInt64 ? static_cast<uint64_t>(i_) : 0; }
    double doubleValue() const { return type_ == Type::Double ? d_ : 0.0; }
    int64_t dateValue() const { return type_ == Type::Date ? i_ : 0; }
    const std::string& stringValue() const;
    const Bytes& dataValue() const;
    const UUID& uuidValue() const;
    // The owned descriptor (fd, send right; an endpoint's connected fd), or -1. Still owned.
    int fdValue() const { return fd_; }
    // A duplicate the caller owns, or -1.
    int dupFd() const;
    // Releases the owned descriptor now rather than with the object: 0, or the errno of a failed
    // release (the descriptor is gone either way). 0 when there is none.
    int releaseFd();
    // Makes every later releaseFd report this errno (0: real results again), for the owners' tests.
    static void failFdReleasesForTesting(int error);

    // Arrays.
    size_t count() const;
    const std::vector<ObjectPtr>& elements() const;
    ObjectPtr at(size_t index) const;
    void append(ObjectPtr v);
    void setAt(size_t index, ObjectPtr v);  // ignored out of range

    // Dictionaries (and error objects, whose keys are readable the same way).
    const std::vector<DictEntry>& entries() const;
    ObjectPtr get(std::string_view key) const;  // nullptr when absent
    // nullptr removes the key.
    void set(std::string_view key, ObjectPtr v);
    void remove(std::string_view key) { set(key, nullptr); }
    ObjectPtr getOfType(std::string_view key, Type t) const;
    std::optional<std::string> getString(std::string_view key) const;
    std::optional<int64_t> getInt64(std::string_view key) const;
    std::optional<uint64_t> getUInt64(std::string_view key) const;
    std::optional<bool> getBool(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;
    std::optional<Bytes> getData(std::string_view key) const;
    std::optional<int64_t> getDate(std::string_view key) const;
    std::optional<UUID> getUUID(std::string_view key) const;

    // Deep equality of values (descriptor objects: same object only).
    bool equals(const Object& other) const;
    // A deep copy: containers copied, descriptors duplicated, connections shared.
    virtual ObjectPtr copy() const;

    // Readable text for logs; values under keys named "password" show as <hidden>.
    std::string description() const;

    // The message a dictionary arrived as, when it did (internal).
    const std::shared_ptr<detail::MessageContext>& messageContext() const { return context_; }
    void setMessageContext(std::shared_ptr<detail::MessageContext> c) { context_ = std::move(c); }

protected:
    explicit Object(Type t);
    virtual void describe(std::string& out, int indent) const;
    void describeHeader(std::string& out) const;

private:
    friend void describeValue(const Object& o, std::string& out, int indent);
    struct KeyIndex;

    // Position of a key in entries_, or entries_.size().
    size_t find(std::string_view key) const;
    void appendEntry(std::string key, ObjectPtr v);

    Type type_;
    int fd_ = -1;
    union {
        int64_t i_ = 0;
        double d_;
    };
    std::string s_;
    Bytes b_;
    UUID uuid_;
    std::vector<ObjectPtr> elements_;
    std::vector<DictEntry> entries_;
    // Key positions, kept only once a dictionary outgrows a short linear scan.
    std::unique_ptr<KeyIndex> index_;
    std::shared_ptr<detail::MessageContext> context_;
};

}  // namespace kestros::qpc
