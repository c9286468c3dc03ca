#include "Whirlex/UITriggers/WLXUIPBMessages.h"

#include <bit>
#include <cstring>

namespace whirlex {

using kestros::plist::Entry;
using kestros::plist::Value;

// ---- primitives ---------------------------------------------------------------------------------

uint64_t WLXPBReader::readVarint() {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos_ >= limit_) {
            error_ = true;
            return 0;
        }
        uint8_t b = data_[pos_++];
        v |= uint64_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) return v;
    }
    return 0;
}

uint32_t WLXPBReader::readFixed32() {
    if (limit_ - pos_ < 4 || pos_ > limit_) {
        error_ = true;
        return 0;
    }
    uint32_t v;
    std::memcpy(&v, data_.data() + pos_, 4);
    pos_ += 4;
    return v;
}

uint64_t WLXPBReader::readFixed64() {
    if (limit_ - pos_ < 8 || pos_ > limit_) {
        error_ = true;
        return 0;
    }
    uint64_t v;
    std::memcpy(&v, data_.data() + pos_, 8);
    pos_ += 8;
    return v;
}

std::optional<std::vector<uint8_t>> WLXPBReader::readData() {
    uint64_t n = readVarint();
    if (error_ || n > limit_ - pos_) {
        error_ = true;
        return std::nullopt;
    }
    std::vector<uint8_t> out(data_.begin() + long(pos_), data_.begin() + long(pos_ + n));
    pos_ += n;
    return out;
}

std::optional<std::string> WLXPBReader::readString() {
    auto d = readData();
    if (!d) return std::nullopt;
    return std::string(d->begin(), d->end());
}

bool WLXPBReader::skip(uint32_t wireType) {
    switch (wireType) {
    case 0: readVarint(); break;
    case 1: readFixed64(); break;
    case 2: readData(); break;
    case 5: readFixed32(); break;
    case 3: {
        if (++depth > kWLXUIPBMaxNestingDepth) return false;
        for (;;) {
            uint64_t tag = readVarint();
            if (error_) return false;
            if ((tag & 7) == 4) break;
            if (!skip(uint32_t(tag & 7))) return false;
        }
        --depth;
        break;
    }
    default: return false;
    }
    return !error_;
}

bool WLXPBReader::placeMark(size_t& saved) {
    uint64_t n = readVarint();
    if (error_ || n > limit_ - pos_) {
        error_ = true;
        return false;
    }
    saved = limit_;
    limit_ = pos_ + n;
    return true;
}

void WLXPBReader::recallMark(size_t saved) { limit_ = saved; }

void WLXPBWriter::varint(uint64_t v) {
    while (v >= 0x80) {
        out_.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out_.push_back(uint8_t(v));
}

void WLXPBWriter::writeVarint(uint32_t field, uint64_t v) {
    tag(field, 0);
    varint(v);
}

void WLXPBWriter::writeFloat(uint32_t field, float v) {
    tag(field, 5);
    uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out_.push_back(uint8_t(bits >> (8 * i)));
}

void WLXPBWriter::writeDouble(uint32_t field, double v) {
    tag(field, 1);
    uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out_.push_back(uint8_t(bits >> (8 * i)));
}

void WLXPBWriter::writeBytes(uint32_t field, std::span<const uint8_t> bytes) {
    tag(field, 2);
    varint(bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// ---- shared steps -------------------------------------------------------------------------------

namespace {

// Reads the tags of one message; `field` handles a known number and answers false for an
// unknown one (which is then skipped).
template <class F>
bool readFields(WLXPBReader& r, F&& field) {
    while (r.hasMore()) {
        uint64_t tag = r.readVarint();
        if (r.hasError()) break;
        uint32_t number = uint32_t(tag >> 3), wire = uint32_t(tag & 7);
        if (wire == 4) break;
        int handled = field(number);
        if (handled < 0) return false;
        if (handled == 0 && !r.skip(wire)) return false;
    }
    return !r.hasError();
}

template <class M>
bool readNested(WLXPBReader& r, M& m) {
    size_t saved;
    if (!r.placeMark(saved)) return false;
    if (++r.depth > kWLXUIPBMaxNestingDepth) return false;
    bool ok = m.readFrom(r);
    --r.depth;
    if (!ok) return false;
    r.recallMark(saved);
    return true;
}

template <class M>
void writeNested(WLXPBWriter& w, uint32_t field, const M& m) {
    WLXPBWriter inner;
    m.writeTo(inner);
    w.writeBytes(field, inner.data());
}

float asFloat(uint32_t bits) { return std::bit_cast<float>(bits); }
double asDouble(uint64_t bits) { return std::bit_cast<double>(bits); }
Value bytesValue(const std::vector<uint8_t>& b) { return Value::data(b); }

}  // namespace

// ---- messages -----------------------------------------------------------------------------------

bool WLXUIPBNumber::readFrom(WLXPBReader& r) {
    return readFields(r, [&](uint32_t n) {
        switch (n) {
        case 1: int32Value = int32_t(r.readVarint()); return 1;
        case 2: floatValue = asFloat(r.readFixed32()); return 1;
        case 3: doubleValue = asDouble(r.readFixed64()); return 1;
        case 4: boolValue = r.readVarint() != 0; return 1;
        case 5: int64Value = int64_t(r.readVarint()); return 1;
        default: return 0;
        }
    });
}

void WLXUIPBNumber::writeTo(WLXPBWriter& w) const {
    if (int32Value) w.writeInt32(1, *int32Value);
    if (floatValue) w.writeFloat(2, *floatValue);
    if (doubleValue) w.writeDouble(3, *doubleValue);
    if (boolValue) w.writeBool(4, *boolValue);
    if (int64Value) w.writeVarint(5, uint64_t(*int64Value));
}

Value WLXUIPBNumber::dictionaryRepresentation() const {
    std::vector<Entry> e;
    if (int32Value) e.emplace_back("int32Value", Value(int64_t(*int32Value)));
    if (floatValue) e.emplace_back("floatValue", Value::real(*floatValue));
    if (doubleValue) e.emplace_back("doubleValue", Value::real(*doubleValue));
    if (boolValue) e.emplace_back("boolValue", Value(*boolValue));
    if (int64Value) e.emplace_back("int64Value", Value(*int64Value));
    return Value::dictionary(std::move(e));
}

bool WLXUIPBSize::readFrom(WLXPBReader& r) {
    return readFields(r, [&](uint32_t n) {
        switch (n) {
        case 1: width = asFloat(r.readFixed32()); return 1;
        case 2: height = asFloat(r.readFixed32()); return 1;
        default: return 0;
        }
    });
}

void WLXUIPBSize::writeTo(WLXPBWriter& w) const {
    w.writeFloat(1, width);
    w.writeFloat(2, height);
}

Value WLXUIPBSize::dictionaryRepresentation() const {
    return Value::dictionary({{"width", Value::real(width)}, {"height", Value::real(height)}});
}

bool WLXUIPBPropertyValue::readFrom(WLXPBReader& r) {
    return readFields(r, [&](uint32_t n) -> int {
        switch (n) {
        case 1: stringValue = r.readString(); return 1;
        case 2: {
            WLXUIPBNumber v;
            numberValue = v;
            return readNested(r, *numberValue) ? 1 : -1;
        }
        case 3: UUIDValue = r.readData(); return 1;
        case 4: dataValue = r.readData(); return 1;
        case 5: {
            sizeValue = WLXUIPBSize{};
            return readNested(r, *sizeValue) ? 1 : -1;
        }
        case 6: {
            dictionaryKey = std::make_shared<WLXUIPBPropertyValue>();
            return readNested(r, *dictionaryKey) ? 1 : -1;
        }
        case 7: {
            arrayValues.emplace_back();
            return readNested(r, arrayValues.back()) ? 1 : -1;
        }
        default: return 0;
        }
    });
}

void WLXUIPBPropertyValue::writeTo(WLXPBWriter& w) const {
    if (stringValue) w.writeString(1, *stringValue);
    if (numberValue) writeNested(w, 2, *numberValue);
    if (UUIDValue) w.writeBytes(3, *UUIDValue);
    if (dataValue) w.writeBytes(4, *dataValue);
    if (sizeValue) writeNested(w, 5, *sizeValue);
    if (dictionaryKey) writeNested(w, 6, *dictionaryKey);
    for (auto& v : arrayValues) writeNested(w, 7, v);
}

Value WLXUIPBPropertyValue::dictionaryRepresentation() const {
    std::vector<Entry> e;
    if (stringValue) e.emplace_back("stringValue", Value(*stringValue));
    if (numberValue) e.emplace_back("numberValue", numberValue->dictionaryRepresentation());
    if (UUIDValue) e.emplace_back("UUIDValue", bytesValue(*UUIDValue));
    if (dataValue) e.emplace_back("dataValue", bytesValue(*dataValue));
    if (sizeValue) e.emplace_back("sizeValue", sizeValue->dictionaryRepresentation());
    if (dictionaryKey) e.emplace_back("dictionaryKey", dictionaryKey->dictionaryRepresentation());
    if (!arrayValues.empty()) {
        std::vector<Value> a;
        for (auto& v : arrayValues) a.push_back(v.dictionaryRepresentation());
        e.emplace_back("arrayValues", Value::array(std::move(a)));
    }
    return Value::dictionary(std::move(e));
}

bool WLXUIPBPropertyValue::operator==(const WLXUIPBPropertyValue& o) const {
    bool keys = (!dictionaryKey && !o.dictionaryKey) ||
                (dictionaryKey && o.dictionaryKey && *dictionaryKey == *o.dictionaryKey);
    return keys && stringValue == o.stringValue && numberValue == o.numberValue && UUIDValue == o.UUIDValue &&
           dataValue == o.dataValue && sizeValue == o.sizeValue && arrayValues == o.arrayValues;
}

bool WLXUIPBProperty::readFrom(WLXPBReader& r) {
    return readFields(r, [&](uint32_t n) -> int {
        switch (n) {
        case 1: name = r.readString(); return 1;
        case 2: value = WLXUIPBPropertyValue{}; return readNested(r, *value) ? 1 : -1;
        default: return 0;
        }
    });
}

void WLXUIPBProperty::writeTo(WLXPBWriter& w) const {
    if (name) w.writeString(1, *name);
    if (value) writeNested(w, 2, *value);
}

Value WLXUIPBProperty::dictionaryRepresentation() const {
    std::vector<Entry> e;
    if (name) e.emplace_back("name", Value(*name));
    if (value) e.emplace_back("value", value->dictionaryRepresentation());
    return Value::dictionary(std::move(e));
}

bool WLXUIPBUIPluginListRequest::readFrom(WLXPBReader& r) {
    return readFields(r, [](uint32_t) { return 0; });
}

bool WLXUIPBUIPluginListResponse::readFrom(WLXPBReader& r) {
    return readFields(r, [&](uint32_t n) {
        switch (n) {
        case 1:
            if (auto s = r.readString()) names.push_back(std::move(*s));
            return 1;
        case 2:
            if (auto s = r.readString()) usages.push_back(std::move(*s));
            return 1;
        default: return 0;
        }
    });
}

void WLXUIPBUIPluginListResponse::writeTo(WLXPBWriter& w) const {
    for (auto& n : names) w.writeString(1, n);
    for (auto& u : usages) w.writeString(2, u);
}

Value WLXUIPBUIPluginListResponse::dictionaryRepresentation() const {
    std::vector<Entry> e;
    auto strings = [](const std::vector<std::string>& v) {
        std::vector<Value> a;
        for (auto& s : v) a.emplace_back(s);
        return Value::array(std::move(a));
    };
    if (!names.empty()) e.emplace_back("name", strings(names));
    if (!usages.empty()) e.emplace_back("usage", strings(usages));
    return Value::dictionary(std::move(e));
}

bool WLXUIPBUIPluginTriggerRequest::readFrom(WLXPBReader& r) {
    return readFields(r, [&](uint32_t n) -> int {
        switch (n) {
        case 1: name = r.readString(); return 1;
        case 2: dictionarys.emplace_back(); return readNested(r, dictionarys.back()) ? 1 : -1;
        case 3: reason = int32_t(r.readVarint()); return 1;
        default: return 0;
        }
    });
}

void WLXUIPBUIPluginTriggerRequest::writeTo(WLXPBWriter& w) const {
    if (name) w.writeString(1, *name);
    for (auto& d : dictionarys) writeNested(w, 2, d);
    if (reason) w.writeInt32(3, *reason);
}

Value WLXUIPBUIPluginTriggerRequest::dictionaryRepresentation() const {
    std::vector<Entry> e;
    if (name) e.emplace_back("name", Value(*name));
    if (!dictionarys.empty()) {
        std::vector<Value> a;
        for (auto& d : dictionarys) a.push_back(d.dictionaryRepresentation());
        e.emplace_back("dictionary", Value::array(std::move(a)));
    }
    if (reason) e.emplace_back("reason", Value(int64_t(*reason)));
    return Value::dictionary(std::move(e));
}

bool WLXUIPBUIPluginTriggerResponse::readFrom(WLXPBReader& r) {
    return readFields(r, [&](uint32_t n) {
        switch (n) {
        case 1: success = r.readVarint() != 0; return 1;
        case 2: errorString = r.readString(); return 1;
        default: return 0;
        }
    });
}

void WLXUIPBUIPluginTriggerResponse::writeTo(WLXPBWriter& w) const {
    w.writeBool(1, success);
    if (errorString) w.writeString(2, *errorString);
}

Value WLXUIPBUIPluginTriggerResponse::dictionaryRepresentation() const {
    std::vector<Entry> e{{"success", Value(success)}};
    if (errorString) e.emplace_back("errorString", Value(*errorString));
    return Value::dictionary(std::move(e));
}

}  // namespace whirlex
