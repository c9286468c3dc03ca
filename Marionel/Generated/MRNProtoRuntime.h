#pragma once

// What every generated peer message shares: its storage kinds, its field descriptors and the
// operations every message class offers (from bytes, to bytes, copy, equality, hash, merge,
// dictionary form, description). The operations are written once, over each class's field list
// (its static fields()), and instantiated in the class's own source file (MRNProtoRuntimeImpl.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::pb {
class Reader;
class Writer;
}  // namespace kestros::pb

namespace marionel::proto {

using Bytes = std::vector<uint8_t>;

// An optional scalar: its value and its has-flag.
template <class T>
struct Scalar {
    T value{};
    bool has = false;
    bool operator==(const Scalar&) const = default;
};

enum class Kind { Int32, UInt32, Int64, UInt64, Bool, Float, Double };
enum class Presence { Required, Optional };

// Field descriptors: number, name in the dictionary form, the member, and how it is encoded.
template <class D, class T>
struct RequiredScalarField {
    uint32_t number;
    const char* name;
    T D::*member;
    Kind kind;
};
template <class D, class T>
struct OptionalScalarField {
    uint32_t number;
    const char* name;
    Scalar<T> D::*member;
    Kind kind;
};
template <class D>
struct TextField {
    uint32_t number;
    const char* name;
    std::optional<std::string> D::*member;
    Presence presence;
};
template <class D>
struct BytesField {
    uint32_t number;
    const char* name;
    std::optional<Bytes> D::*member;
    Presence presence;
};
template <class D, class M>
struct MessageField {
    uint32_t number;
    const char* name;
    std::optional<M> D::*member;
    Presence presence;
};
template <class D, class M>
struct RepeatedMessageField {
    uint32_t number;
    const char* name;
    std::vector<M> D::*member;
};
template <class D>
struct RepeatedTextField {
    uint32_t number;
    const char* name;
    std::vector<std::string> D::*member;
};

template <class D>
class Message {
public:
    // The message the bytes encode; none when they do not decode.
    static std::optional<D> fromData(std::span<const uint8_t> bytes);
    // The encoded bytes. Writing a message whose required text, bytes or message is absent is a
    // programming error: it asserts.
    Bytes data() const;
    // Reads fields until the end of the reader's region or an end-group tag; false on a reader
    // error or a nested message that does not decode.
    bool readFrom(kestros::pb::Reader& reader);
    void writeTo(kestros::pb::Writer& writer) const;
    void copyTo(D& other) const { other = self(); }
    bool isEqual(const D& other) const;
    // A hidden friend, so that optional<D> and the rewritten comparisons find it with every compiler.
    friend bool operator==(const D& a, const D& b) { return a.isEqual(b); }
    uint32_t hash() const;
    void mergeFrom(const D& other);
    kestros::plist::Value dictionaryRepresentation() const;
    // "<class> <dictionary form>".
    std::string description() const;

private:
    const D& self() const { return static_cast<const D&>(*this); }
    D& self() { return static_cast<D&>(*this); }
};

// The hash contribution of an integer or bool, of a real, and of bytes or text.
uint32_t hashInteger(uint64_t v);
uint32_t hashReal(double x);
uint32_t hashBytes(std::span<const uint8_t> bytes);

}  // namespace marionel::proto
