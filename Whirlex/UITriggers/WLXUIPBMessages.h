#pragma once

// The UI-trigger messages between the paired phone and the shell, in the protocol-buffer binary
// encoding: the plug-in list request/response (type 1) and the trigger request/response (type 2),
// with the typed parameter values of a trigger request.
//
// Reading follows the platform runtime's rules: a known field is read as its declared type
// whatever wire type its tag carries, unknown fields are skipped, wire type 4 ends a message
// without error, a repeated field appends, a non-repeated one keeps its last occurrence, and a
// truncated field fails the whole read. Nested parameter values deeper than
// kWLXUIPBMaxNestingDepth fail the read (they come from outside).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace whirlex {

inline constexpr int kWLXUIPBMaxNestingDepth = 32;

// The protocol-buffer primitives.
class WLXPBReader {
public:
    explicit WLXPBReader(std::span<const uint8_t> data) : data_(data), limit_(data.size()) {}
    bool hasMore() const { return !error_ && pos_ < limit_; }
    bool hasError() const { return error_; }
    void setError() { error_ = true; }
    // A varint of at most ten bytes; one that has not ended after ten reads as 0.
    uint64_t readVarint();
    uint32_t readFixed32();
    uint64_t readFixed64();
    std::optional<std::string> readString();
    std::optional<std::vector<uint8_t>> readData();
    bool skip(uint32_t wireType);
    // Limits the reader to a length-delimited field; recallMark restores the outer limit.
    bool placeMark(size_t& saved);
    void recallMark(size_t saved);
    int depth = 0;

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    size_t limit_;
    bool error_ = false;
};

class WLXPBWriter {
public:
    void writeVarint(uint32_t field, uint64_t v);
    void writeInt32(uint32_t field, int32_t v) { writeVarint(field, uint64_t(int64_t(v))); }
    void writeBool(uint32_t field, bool v) { writeVarint(field, v ? 1 : 0); }
    void writeFloat(uint32_t field, float v);
    void writeDouble(uint32_t field, double v);
    void writeBytes(uint32_t field, std::span<const uint8_t> bytes);
    void writeString(uint32_t field, const std::string& s) {
        writeBytes(field, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
    const std::vector<uint8_t>& data() const { return out_; }

private:
    void tag(uint32_t field, uint32_t wire) { varint((uint64_t(field) << 3) | wire); }
    void varint(uint64_t v);
    std::vector<uint8_t> out_;
};

struct WLXUIPBNumber {
    std::optional<int32_t> int32Value;
    std::optional<float> floatValue;
    std::optional<double> doubleValue;
    std::optional<bool> boolValue;
    std::optional<int64_t> int64Value;

    bool readFrom(WLXPBReader& r);
    void writeTo(WLXPBWriter& w) const;
    kestros::plist::Value dictionaryRepresentation() const;
    bool operator==(const WLXUIPBNumber&) const = default;
};

struct WLXUIPBSize {
    float width = 0;
    float height = 0;

    bool readFrom(WLXPBReader& r);
    void writeTo(WLXPBWriter& w) const;
    kestros::plist::Value dictionaryRepresentation() const;
    bool operator==(const WLXUIPBSize&) const = default;
};

struct WLXUIPBPropertyValue {
    std::optional<std::string> stringValue;
    std::optional<WLXUIPBNumber> numberValue;
    std::optional<std::vector<uint8_t>> UUIDValue;
    std::optional<std::vector<uint8_t>> dataValue;
    std::optional<WLXUIPBSize> sizeValue;
    std::shared_ptr<WLXUIPBPropertyValue> dictionaryKey;
    std::vector<WLXUIPBPropertyValue> arrayValues;

    bool readFrom(WLXPBReader& r);
    void writeTo(WLXPBWriter& w) const;
    kestros::plist::Value dictionaryRepresentation() const;
    bool operator==(const WLXUIPBPropertyValue& o) const;
};

struct WLXUIPBProperty {
    std::optional<std::string> name;
    std::optional<WLXUIPBPropertyValue> value;

    bool readFrom(WLXPBReader& r);
    void writeTo(WLXPBWriter& w) const;
    kestros::plist::Value dictionaryRepresentation() const;
    bool operator==(const WLXUIPBProperty&) const = default;
};

struct WLXUIPBUIPluginListRequest {
    bool readFrom(WLXPBReader& r);
    void writeTo(WLXPBWriter&) const {}
    kestros::plist::Value dictionaryRepresentation() const { return kestros::plist::Value::dictionary({}); }
    bool operator==(const WLXUIPBUIPluginListRequest&) const = default;
};

struct WLXUIPBUIPluginListResponse {
    std::vector<std::string> names;
    std::vector<std::string> usages;

    bool readFrom(WLXPBReader& r);
    void writeTo(WLXPBWriter& w) const;
    kestros::plist::Value dictionaryRepresentation() const;
    bool operator==(const WLXUIPBUIPluginListResponse&) const = default;
};

struct WLXUIPBUIPluginTriggerRequest {
    std::optional<std::string> name;
    std::vector<WLXUIPBProperty> dictionarys;
    std::optional<int32_t> reason;

    bool readFrom(WLXPBReader& r);
    void writeTo(WLXPBWriter& w) const;
    kestros::plist::Value dictionaryRepresentation() const;
    bool operator==(const WLXUIPBUIPluginTriggerRequest&) const = default;
};

struct WLXUIPBUIPluginTriggerResponse {
    bool success = false;
    std::optional<std::string> errorString;

    bool readFrom(WLXPBReader& r);
    void writeTo(WLXPBWriter& w) const;
    kestros::plist::Value dictionaryRepresentation() const;
    bool operator==(const WLXUIPBUIPluginTriggerResponse&) const = default;
};

// Bytes to a message (false on a failed read) and a message to bytes.
template <class M>
bool WLXUIPBDecode(std::span<const uint8_t> bytes, M& out) {
    out = M{};
    WLXPBReader r(bytes);
    return out.readFrom(r);
}
template <class M>
std::vector<uint8_t> WLXUIPBEncode(const M& m) {
    WLXPBWriter w;
    m.writeTo(w);
    return w.data();
}

}  // namespace whirlex
