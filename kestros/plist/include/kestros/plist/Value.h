#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::plist {

using Bytes = std::vector<uint8_t>;

enum class Type : uint8_t { Null, Bool, Number, String, Date, Data, Array, Dictionary, Uid };

// The C kind a number was made with. Long is 32 bits, as on the device. Booleans are a Type of
// their own, never a NumberKind.
enum class NumberKind : uint8_t {
    Char, Short, Int, Long, LongLong, Float, Double, UChar, UShort, UInt, ULong, ULongLong
};

bool isFloatKind(NumberKind kind);
bool isUnsignedKind(NumberKind kind);
const char* typeName(Type type);

class Value;
using Entry = std::pair<std::string, Value>;

namespace detail {
struct ValueAccess;
}

// A property-list value: null object, bool, number, string (UTF-8), date (seconds since
// 2001-01-01, "absolute time"), data, array, dictionary or UID (a keyed-archive reference).
// Values are immutable; scalars are held inline and containers, strings and data in shared nodes,
// so copies are cheap and safe to hand to other threads. A value is 16 bytes; a container's
// elements live in its own node, so a document costs a small multiple of its encoded size.
// Build containers with Array and Dictionary below. A default-constructed Value is the null
// object.
//
// Dictionaries keep their keys in insertion order and enumerate in that order; a key set twice
// keeps its first position and its last value.
class Value {
public:
    Value() noexcept {}
    Value(const Value& o) noexcept : type_(o.type_), kind_(o.kind_) {
        u_ = o.u_;
        if (onHeap()) counter(node_).fetch_add(1, std::memory_order_relaxed);
    }
    Value(Value&& o) noexcept : type_(o.type_), kind_(o.kind_) {
        u_ = o.u_;
        o.type_ = Type::Null;
        o.u_ = 0;
    }
    Value& operator=(const Value& o) noexcept {
        Value copy(o);
        swap(copy);
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        Value taken(std::move(o));
        swap(taken);
        return *this;
    }
    ~Value() {
        if (onHeap()) unref(node_);
    }
    void swap(Value& o) noexcept {
        std::swap(type_, o.type_);
        std::swap(kind_, o.kind_);
        std::swap(u_, o.u_);
    }
    Value(bool b) : type_(Type::Bool) { i_ = b ? 1 : 0; }
    Value(const char* s) : Value(std::string(s)) {}
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(std::string s);
    Value(float f) : type_(Type::Number), kind_(NumberKind::Float) { d_ = f; }
    Value(double d) : type_(Type::Number), kind_(NumberKind::Double) { d_ = d; }
    // Integers take the kind of their C type: 1, 2, 4, 8 bytes -> Char/Short/Int/LongLong and the
    // unsigned kinds. Use number() for Long/ULong.
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    Value(T v) : type_(Type::Number), kind_(kindOf<T>()) {
        if constexpr (std::is_signed_v<T>) i_ = static_cast<int64_t>(v);
        else u_ = static_cast<uint64_t>(v);
    }

    static Value null() { return Value(); }
    static Value number(int64_t v, NumberKind kind);
    static Value unsignedNumber(uint64_t v, NumberKind kind);
    static Value real(double v, NumberKind kind = NumberKind::Double);
    // An integer read from a form that carries no kind: the smallest signed kind that holds it.
    static Value integer(int64_t v);
    static Value integer(uint64_t v);
    static Value date(double absoluteTime);
    static Value data(Bytes bytes);
    static Value data(std::span<const uint8_t> bytes) { return data(Bytes(bytes.begin(), bytes.end())); }
    static Value uid(uint64_t v);
    static Value array(std::vector<Value> elements);
    static Value array(std::initializer_list<Value> elements) { return array(std::vector<Value>(elements)); }
    static Value dictionary(std::vector<Entry> entries);
    static Value dictionary(std::initializer_list<Entry> entries) {
        return dictionary(std::vector<Entry>(entries));
    }

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isBool() const { return type_ == Type::Bool; }
    bool isNumber() const { return type_ == Type::Number; }
    bool isString() const { return type_ == Type::String; }
    bool isDate() const { return type_ == Type::Date; }
    bool isData() const { return type_ == Type::Data; }
    bool isArray() const { return type_ == Type::Array; }
    bool isDictionary() const { return type_ == Type::Dictionary; }
    bool isUid() const { return type_ == Type::Uid; }

    // Numbers (and booleans as 0/1) converted as C would; 0 for other types.
    int64_t asInt64() const;
    uint64_t asUInt64() const;
    double asDouble() const;
    // The kind of a number; Int for anything else.
    NumberKind numberKind() const { return kind_; }
    // True for true and for non-zero numbers.
    bool truthValue() const;
    // The boolean; false for anything else (numbers included).
    bool boolValue() const { return type_ == Type::Bool && i_ != 0; }
    // The string or data; empty for other types.
    const std::string& stringValue() const;
    const Bytes& dataValue() const;
    double dateValue() const { return type_ == Type::Date ? d_ : 0.0; }
    uint64_t uidValue() const { return type_ == Type::Uid ? u_ : 0; }

    // Containers: elements or entries (empty spans for other types), count.
    std::span<const Value> elements() const;
    std::span<const Entry> entries() const;
    size_t size() const;

    // Lookup: nullptr when absent, out of range or not a container of that kind.
    const Value* get(std::string_view key) const;
    const Value* get(size_t index) const;
    bool contains(std::string_view key) const { return get(key) != nullptr; }
    // The element, or a null object.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](size_t index) const;

    // Typed reads: absent, out of range and a value of another type all give nullopt. getInt
    // and getDouble take any number (not booleans); getBool takes booleans only.
    std::optional<std::string> getString(std::string_view key) const { return asString(get(key)); }
    std::optional<int64_t> getInt(std::string_view key) const { return asInt(get(key)); }
    std::optional<uint64_t> getUInt(std::string_view key) const { return asUInt(get(key)); }
    std::optional<bool> getBool(std::string_view key) const { return asBool(get(key)); }
    std::optional<double> getDouble(std::string_view key) const { return asReal(get(key)); }
    std::optional<double> getDate(std::string_view key) const { return asDate(get(key)); }
    std::optional<Bytes> getData(std::string_view key) const { return asData(get(key)); }
    std::optional<Value> getArray(std::string_view key) const { return ofType(get(key), Type::Array); }
    std::optional<Value> getDictionary(std::string_view key) const {
        return ofType(get(key), Type::Dictionary);
    }
    std::optional<std::string> getString(size_t i) const { return asString(get(i)); }
    std::optional<int64_t> getInt(size_t i) const { return asInt(get(i)); }
    std::optional<uint64_t> getUInt(size_t i) const { return asUInt(get(i)); }
    std::optional<bool> getBool(size_t i) const { return asBool(get(i)); }
    std::optional<double> getDouble(size_t i) const { return asReal(get(i)); }
    std::optional<double> getDate(size_t i) const { return asDate(get(i)); }
    std::optional<Bytes> getData(size_t i) const { return asData(get(i)); }
    std::optional<Value> getArray(size_t i) const { return ofType(get(i), Type::Array); }
    std::optional<Value> getDictionary(size_t i) const { return ofType(get(i), Type::Dictionary); }

    // Deep equality. Numbers compare by value whatever their kind (an Int 3 equals a Double 3.0);
    // a boolean never equals a number. hash() agrees with ==.
    bool operator==(const Value& other) const;
    size_t hash() const;

    // Readable text for logs, in the old-style property-list shape. Data shows as hex (long data
    // truncated); values under keys named "password" show as <hidden>.
    std::string description() const;

private:
    friend struct detail::ValueAccess;
    // The shared node behind strings, data, arrays and dictionaries.
    struct Node {
        mutable std::atomic<uint32_t> refs{1};
        Type type;
        uint8_t spare = 0;
        // Nonzero for a node of a decoded document, which lives in that document's arena: the
        // distance in 8-byte units back to its arena chunk's head. Such nodes share one count,
        // the document's, and the references between them are not counted.
        uint16_t arenaOffset = 0;
        explicit Node(Type t) : type(t) {}
    };
    struct ArenaHead {
        std::atomic<uint32_t>* refs;
    };
    static std::atomic<uint32_t>& counter(const Node* n) {
        if (n->arenaOffset == 0) return n->refs;
        return *reinterpret_cast<const ArenaHead*>(reinterpret_cast<const char*>(n) - size_t(n->arenaOffset) * 8)->refs;
    }
    bool onHeap() const { return (0xE8u >> static_cast<unsigned>(type_)) & 1u; }  // String, Data, Array, Dictionary
    static void unref(Node* n) {
        // The last holder needs no atomic write: nobody else can reach the node any more.
        std::atomic<uint32_t>& refs = counter(n);
        if (refs.load(std::memory_order_acquire) == 1 || refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(n);
    }
    static void destroy(Node* n) noexcept;
    template <class T>
    static constexpr NumberKind kindOf() {
        if constexpr (std::is_signed_v<T>) {
            if constexpr (sizeof(T) == 1) return NumberKind::Char;
            else if constexpr (sizeof(T) == 2) return NumberKind::Short;
            else if constexpr (sizeof(T) == 4) return NumberKind::Int;
            else return NumberKind::LongLong;
        } else {
            if constexpr (sizeof(T) == 1) return NumberKind::UChar;
            else if constexpr (sizeof(T) == 2) return NumberKind::UShort;
            else if constexpr (sizeof(T) == 4) return NumberKind::UInt;
            else return NumberKind::ULongLong;
        }
    }
    static std::optional<std::string> asString(const Value* v);
    static std::optional<int64_t> asInt(const Value* v);
    static std::optional<uint64_t> asUInt(const Value* v);
    static std::optional<bool> asBool(const Value* v);
    static std::optional<double> asReal(const Value* v);
    static std::optional<double> asDate(const Value* v);
    static std::optional<Bytes> asData(const Value* v);
    static std::optional<Value> ofType(const Value* v, Type t);

    Type type_ = Type::Null;
    NumberKind kind_ = NumberKind::Int;
    union {
        int64_t i_ = 0;
        uint64_t u_;
        double d_;
        Node* node_;
    };
};
static_assert(sizeof(Value) == 16);

// Mutable builder for an array value.
class Array {
public:
    Array() = default;
    // Starts from the elements of an existing array (empty for other types).
    explicit Array(const Value& from);
    Array& append(Value v) {
        elements_.push_back(std::move(v));
        return *this;
    }
    Array& set(size_t index, Value v);  // ignored when out of range
    Array& remove(size_t index);        // ignored when out of range
    void reserve(size_t n) { elements_.reserve(n); }
    size_t size() const { return elements_.size(); }
    Value freeze() const& { return Value::array(elements_); }
    Value freeze() && { return Value::array(std::move(elements_)); }
    operator Value() const& { return freeze(); }
    operator Value() && { return std::move(*this).freeze(); }

private:
    std::vector<Value> elements_;
};

// Mutable builder for a dictionary value, keeping insertion order.
class Dictionary {
public:
    Dictionary() = default;
    // Starts from the entries of an existing dictionary (empty for other types).
    explicit Dictionary(const Value& from);
    // Replaces the value of an existing key in place, else appends.
    Dictionary& set(std::string key, Value v);
    Dictionary& remove(std::string_view key);
    const Value* get(std::string_view key) const;
    size_t size() const { return entries_.size(); }
    Value freeze() const& { return Value::dictionary(entries_); }
    Value freeze() && { return Value::dictionary(std::move(entries_)); }
    operator Value() const& { return freeze(); }
    operator Value() && { return std::move(*this).freeze(); }

private:
    std::ptrdiff_t find(std::string_view key) const;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;  // built once the dictionary grows
};

// Error user information <-> dictionary. Strings, integers, reals and booleans map one to one;
// from a dictionary, other types are left out.
Value userInfoToValue(const Error::UserInfo& info);
Error::UserInfo valueToUserInfo(const Value& dictionary);

}  // namespace kestros::plist

template <>
struct std::hash<kestros::plist::Value> {
    size_t operator()(const kestros::plist::Value& v) const { return v.hash(); }
};
