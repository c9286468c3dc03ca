#pragma once

// The protocol-buffer message base. A message class describes its fields once (tag, name,
// dictionary key, type); the base keeps the present values and gives every class the same
// encoding, decoding, copy, merge, equality, hash and dictionary form:
// - scalars (bool, unsigned and signed integers, doubles) have a presence flag set by their setter
//   and by the reader; text and bytes are present when not none;
// - the writer emits only present fields, in ascending tag order;
// - the reader reads each known tag as its declared type and skips unknown tags by their wire
//   type; an end-group wire type or a reader error stops it, and it fails when the reader
//   reports an error (a known tag read with the wrong wire type is skipped like an unknown one).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::pb {

class VEZaduvuv;
using MessagePtr = std::shared_ptr<VEZaduvuv>;

enum class FieldType { Bool, UInt32, UInt64, Int32, Int64, Double, String, Bytes };

struct FieldSpec {
    uint32_t tag;
    const char* name;     // the property name
    const char* dictKey;  // lower case with underscores
    FieldType type;
};

// A message class: its name, its fields in ascending tag order and how to make an empty one.
struct MessageClass {
    const char* name;
    std::vector<FieldSpec> fields;
    MessagePtr (*make)();
    const MessageClass* base = nullptr;  // the request base for requests

    // A new message of this class decoded from data; none when the data does not decode.
    MessagePtr initWithData(std::span<const uint8_t> data) const;
    bool isSubclassOf(const MessageClass* other) const;
    const FieldSpec* field(uint32_t tag) const;
};

using FieldValue = std::variant<bool, uint64_t, int64_t, double, std::string, std::vector<uint8_t>>;

class VEZaduvuv {
public:
    virtual ~VEZaduvuv() = default;
    virtual const MessageClass& messageClass() const = 0;

    // The encoded bytes.
    std::vector<uint8_t> data() const;
    // Decodes data over this message (fields present in data replace the current ones).
    bool readFrom(std::span<const uint8_t> data);

    MessagePtr copy() const;
    // Every present field of other (of the same class) over this one.
    void mergeFrom(const VEZaduvuv& other);
    bool isEqual(const VEZaduvuv& other) const;
    uint32_t hash() const;
    plist::Value dictionaryRepresentation() const;
    // "<ClassName> {dictionary}".
    std::string description() const;

    bool has(uint32_t tag) const { return values_.count(tag) != 0; }
    // True when no field is present (what an empty answer decodes to).
    bool isEmpty() const { return values_.empty(); }

protected:
    bool getBool(uint32_t tag) const;
    uint64_t getUInt(uint32_t tag) const;
    int64_t getInt(uint32_t tag) const;
    double getDouble(uint32_t tag) const;
    std::optional<std::string> getString(uint32_t tag) const;
    std::optional<std::vector<uint8_t>> getBytes(uint32_t tag) const;
    void setBool(uint32_t tag, bool v) { values_[tag] = v; }
    void setUInt(uint32_t tag, uint64_t v) { values_[tag] = v; }
    void setInt(uint32_t tag, int64_t v) { values_[tag] = v; }
    void setDouble(uint32_t tag, double v) { values_[tag] = v; }
    void setString(uint32_t tag, std::optional<std::string> v);
    void setBytes(uint32_t tag, std::optional<std::vector<uint8_t>> v);
    void clear(uint32_t tag) { values_.erase(tag); }

private:
    std::map<uint32_t, FieldValue> values_;
};

// The base of every request message.
class PBRequest : public VEZaduvuv {
public:
    static const MessageClass& requestBaseClass();
};

// Declares the class descriptor and the factory of a message type.
template <class T>
MessagePtr makeMessage() {
    return std::make_shared<T>();
}

}  // namespace kestros::pb
