#pragma once

// The protocol-buffer message base of the relay's wire records. A record class describes its
// fields once (tag, kind, dictionary key); encoding, decoding, copying, merging, equality, hash and
// the dictionary form follow from that description with proto2 rules: each scalar has its own
// presence flag, an object field is present when it holds an object, a repeated record field when
// it holds at least one element; fields are written in ascending tag order, unknown tags are
// skipped and dropped, and a repeated embedded record replaces the earlier one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::pb {
class Reader;
class Writer;
}  // namespace kestros::pb

class RWDPBRecord;
using RWDPBRecordPtr = std::shared_ptr<RWDPBRecord>;

enum class RWDPBFieldKind : uint8_t { Int32, UInt32, Bool, Double, String, Bytes, Record, Records };

struct RWDPBFieldSpec {
    uint32_t tag;
    RWDPBFieldKind kind;
    const char* key;  // dictionary key
    RWDPBRecordPtr (*make)() = nullptr;           // for Record and Records
    std::string (*nameOf)(int32_t) = nullptr;     // an Int32 printed by name
};

struct RWDPBSchema {
    const char* className;
    std::vector<RWDPBFieldSpec> fields;  // in ascending tag order
    const RWDPBFieldSpec* find(uint32_t tag) const;
    uint32_t maxTag() const { return fields.empty() ? 0 : fields.back().tag; }
};

class RWDPBRecord {
public:
    explicit RWDPBRecord(const RWDPBSchema& schema);
    virtual ~RWDPBRecord() = default;
    RWDPBRecord(const RWDPBRecord&) = default;
    RWDPBRecord& operator=(const RWDPBRecord&) = default;

    const RWDPBSchema& schema() const { return *schema_; }

    // The encoded bytes, and decoding into this (fresh) record; false when the input fails.
    kestros::plist::Bytes data() const;
    bool readFromData(std::span<const uint8_t> bytes);
    void writeTo(kestros::pb::Writer& w) const;
    bool readFrom(kestros::pb::Reader& r);

    // Deep copy: every object and record copied.
    RWDPBRecordPtr copyRecord() const;
    // Into another record of the same class: scalars with flags, objects shared, calls replaced.
    void copyTo(RWDPBRecord& other) const;
    void mergeFrom(const RWDPBRecord& other);
    bool isEqual(const RWDPBRecord& other) const;
    uint32_t hash() const;
    kestros::plist::Value dictionaryRepresentation() const;
    std::string description() const;

    // Field storage by tag.
    bool has(uint32_t tag) const;
    void setHas(uint32_t tag, bool has);
    int64_t integer(uint32_t tag) const { return slot(tag).i; }
    void setInteger(uint32_t tag, int64_t v);
    double real(uint32_t tag) const { return slot(tag).d; }
    void setReal(uint32_t tag, double v);
    const std::optional<std::string>& object(uint32_t tag) const { return slot(tag).s; }  // strings and bytes
    void setObject(uint32_t tag, std::optional<std::string> v) { slot(tag).s = std::move(v); }
    const RWDPBRecordPtr& record(uint32_t tag) const { return slot(tag).m; }
    void setRecord(uint32_t tag, RWDPBRecordPtr r) { slot(tag).m = std::move(r); }
    const std::vector<RWDPBRecordPtr>& records(uint32_t tag) const { return slot(tag).list; }
    std::vector<RWDPBRecordPtr>& mutableRecords(uint32_t tag) { return slot(tag).list; }

    // The set rules of the typed setters: always; only a non-zero (YES) value; a non-zero value
    // or a field that already reads non-zero.
    void setIntegerOnlyNonZero(uint32_t tag, int64_t v) {
        if (v != 0) setInteger(tag, v);
    }
    void setIntegerNonZeroRule(uint32_t tag, int64_t v) {
        if (v != 0 || integer(tag) != 0) setInteger(tag, v);
    }

protected:
    // A new empty record of this record's class.
    virtual RWDPBRecordPtr makeEmpty() const = 0;

private:
    struct Slot {
        bool has = false;
        int64_t i = 0;
        double d = 0;
        std::optional<std::string> s;
        RWDPBRecordPtr m;
        std::vector<RWDPBRecordPtr> list;
    };
    Slot& slot(uint32_t tag) { return slots_.at(tag); }
    const Slot& slot(uint32_t tag) const { return slots_.at(tag); }
    bool present(const RWDPBFieldSpec& f) const;

    const RWDPBSchema* schema_;
    std::vector<Slot> slots_;
};

template <class T>
std::shared_ptr<T> RWDPBDecode(std::span<const uint8_t> bytes) {
    auto r = std::make_shared<T>();
    if (!r->readFromData(bytes)) return nullptr;
    return r;
}

inline kestros::plist::Bytes RWDPBBytes(const std::optional<std::string>& s) {
    if (!s) return {};
    return kestros::plist::Bytes(s->begin(), s->end());
}
