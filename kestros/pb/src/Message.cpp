/*
 * Implements the field store shared by the message classes: a map from tag to value, read with the
 * help of the class's MessageClass descriptor. readFrom looks up each tag, checks its wire type
 * and stores the value through the setters; data() walks the map and writes it back by declared
 * type. Presence is simply an entry in the map, so copy, merge, equality and hash work on the map
 * alone. Classes are told apart by the address of their descriptor, so messageClass() has to
 * return the same object for each message of a class.
 */
#include "kestros/pb/Message.h"

#include <bit>
#include <cstring>
#include <functional>

#include "kestros/pb/Wire.h"

namespace kestros::pb {

namespace {

constexpr uint32_t kHashMultiplier = 2654435761u;

// A new FieldType without a case here is taken for a varint.
WireType wireOf(FieldType t) {
    switch (t) {
        case FieldType::Double: return kWireFixed64;
        case FieldType::String:
        case FieldType::Bytes: return kWireLengthDelimited;
        default: return kWireVarint;
    }
}

// std::hash is only promised to be stable within one run, so these values are not fit to store or
// send.
uint32_t bytesHash(std::string_view s) { return uint32_t(std::hash<std::string_view>{}(s)); }

}  // namespace

// On failure the partly filled message is dropped, so callers get a whole message or null.
MessagePtr MessageClass::initWithData(std::span<const uint8_t> data) const {
    auto m = make();
    if (!m->readFrom(data)) return nullptr;
    return m;
}

// A class counts as a subclass of itself, since the walk starts at this.
bool MessageClass::isSubclassOf(const MessageClass* other) const {
    for (auto* c = this; c; c = c->base)
        if (c == other) return true;
    return false;
}

const FieldSpec* MessageClass::field(uint32_t tag) const {
    for (auto& f : fields)
        if (f.tag == tag) return &f;
    return nullptr;
}

std::vector<uint8_t> VEZaduvuv::data() const {
    Writer w;
    // values_ is ordered by tag, so fields come out in ascending tag order.
    for (auto& [tag, v] : values_) {
        auto* f = messageClass().field(tag);
        // The setters accept any tag; a value whose tag is not described is kept but not written.
        if (!f) continue;
        switch (f->type) {
            // std::get throws when the stored kind differs from the declared type, so a subclass
            // has to use the setter that matches its FieldSpec. Both unsigned types are held as
            // uint64_t, both signed ones as int64_t.
            case FieldType::Bool: w.writeBool(tag, std::get<bool>(v)); break;
            case FieldType::UInt32: w.writeUInt32(tag, uint32_t(std::get<uint64_t>(v))); break;
            case FieldType::UInt64: w.writeUInt64(tag, std::get<uint64_t>(v)); break;
            case FieldType::Int32: w.writeInt32(tag, int32_t(std::get<int64_t>(v))); break;
            case FieldType::Int64: w.writeInt64(tag, std::get<int64_t>(v)); break;
            case FieldType::Double: w.writeDouble(tag, std::get<double>(v)); break;
            case FieldType::String: w.writeString(tag, std::get<std::string>(v)); break;
            case FieldType::Bytes: w.writeBytes(tag, std::get<std::vector<uint8_t>>(v)); break;
        }
    }
    return w.take();
}

// Works on the live values: after a false return, fields read before the error stay changed. A tag
// that occurs twice keeps its last value.
bool VEZaduvuv::readFrom(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    while (r.hasMoreData() && !r.hasError()) {
        uint32_t tag;
        uint8_t wire;
        if (!r.readKey(tag, wire)) break;
        // Ends the message without an error: the call returns true and the bytes after it are
        // ignored.
        if (wire == kWireEndGroup) break;
        auto* f = messageClass().field(tag);
        if (!f || wire != wireOf(f->type)) {
            if (!r.skip(tag, wire)) break;
            continue;
        }
        switch (f->type) {
            case FieldType::Bool: setBool(tag, r.readVarint() != 0); break;
            case FieldType::UInt32: setUInt(tag, uint32_t(r.readVarint())); break;
            case FieldType::UInt64: setUInt(tag, r.readVarint()); break;
            // Negative values arrive sign-extended to 64 bits, and the low 32 give them back: -1
            // comes as sixteen hex F digits, is cut to 0xFFFFFFFF and reads as -1.
            case FieldType::Int32: setInt(tag, int32_t(uint32_t(r.readVarint()))); break;
            case FieldType::Int64: setInt(tag, int64_t(r.readVarint())); break;
            case FieldType::Double: setDouble(tag, r.readDouble()); break;
            case FieldType::String: {
                auto s = r.readLengthDelimited();
                // On an overrun the span is empty and the error flag set, so the field is left
                // present but empty and the call returns false.
                setString(tag, std::string(reinterpret_cast<const char*>(s.data()), s.size()));
                break;
            }
            case FieldType::Bytes: {
                auto s = r.readLengthDelimited();
                setBytes(tag, std::vector<uint8_t>(s.begin(), s.end()));
                break;
            }
        }
    }
    return !r.hasError();
}

MessagePtr VEZaduvuv::copy() const {
    auto m = messageClass().make();
    m->values_ = values_;
    return m;
}

void VEZaduvuv::mergeFrom(const VEZaduvuv& other) {
    // A message of another class changes nothing, and the caller is not told.
    if (&other.messageClass() != &messageClass()) return;
    for (auto& [tag, v] : other.values_) values_[tag] = v;
}

bool VEZaduvuv::isEqual(const VEZaduvuv& other) const {
    // A NaN double makes a message unequal even to itself, because the map compares values with
    // ==.
    return &other.messageClass() == &messageClass() && values_ == other.values_;
}

// Tags do not enter the hash, and equal parts cancel out: the unsigned value 5 under two tags
// gives 0. Doubles add only their low 32 bits, which are 0 for both 1.0 and 2.0. Equal hashes
// therefore never prove equal messages.
uint32_t VEZaduvuv::hash() const {
    uint32_t h = 0;
    for (auto& [tag, v] : values_) {
        // The case numbers are positions in FieldValue; reordering its types means changing this
        // switch and the one in dictionaryRepresentation.
        switch (v.index()) {
            case 0: h ^= uint32_t(std::get<bool>(v)) * kHashMultiplier; break;
            case 1: h ^= uint32_t(std::get<uint64_t>(v)) * kHashMultiplier; break;
            case 2: h ^= uint32_t(std::get<int64_t>(v)) * kHashMultiplier; break;
            case 3: h ^= uint32_t(std::bit_cast<uint64_t>(std::get<double>(v))) * kHashMultiplier; break;
            case 4: h ^= bytesHash(std::get<std::string>(v)); break;
            case 5: {
                auto& b = std::get<std::vector<uint8_t>>(v);
                h ^= bytesHash({reinterpret_cast<const char*>(b.data()), b.size()});
                break;
            }
        }
    }
    return h;
}

plist::Value VEZaduvuv::dictionaryRepresentation() const {
    plist::Dictionary d;
    for (auto& [tag, v] : values_) {
        auto* f = messageClass().field(tag);
        if (!f) continue;
        switch (v.index()) {
            case 0: d.set(f->dictKey, plist::Value(std::get<bool>(v))); break;
            case 1: d.set(f->dictKey, plist::Value(std::get<uint64_t>(v))); break;
            case 2: d.set(f->dictKey, plist::Value(std::get<int64_t>(v))); break;
            case 3: d.set(f->dictKey, plist::Value::real(std::get<double>(v))); break;
            case 4: d.set(f->dictKey, plist::Value(std::get<std::string>(v))); break;
            case 5: d.set(f->dictKey, plist::Value::data(std::get<std::vector<uint8_t>>(v))); break;
        }
    }
    return std::move(d).freeze();
}

std::string VEZaduvuv::description() const {
    return std::string("<") + messageClass().name + "> " + dictionaryRepresentation().description();
}

// Absent, false and a value of another kind all read as false; has() tells whether the field is
// present. The numeric getters do the same with 0.
bool VEZaduvuv::getBool(uint32_t tag) const {
    auto it = values_.find(tag);
    return it != values_.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
}

uint64_t VEZaduvuv::getUInt(uint32_t tag) const {
    auto it = values_.find(tag);
    return it != values_.end() && std::holds_alternative<uint64_t>(it->second) ? std::get<uint64_t>(it->second) : 0;
}

int64_t VEZaduvuv::getInt(uint32_t tag) const {
    auto it = values_.find(tag);
    return it != values_.end() && std::holds_alternative<int64_t>(it->second) ? std::get<int64_t>(it->second) : 0;
}

double VEZaduvuv::getDouble(uint32_t tag) const {
    auto it = values_.find(tag);
    return it != values_.end() && std::holds_alternative<double>(it->second) ? std::get<double>(it->second) : 0;
}

std::optional<std::string> VEZaduvuv::getString(uint32_t tag) const {
    auto it = values_.find(tag);
    if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
}

std::optional<std::vector<uint8_t>> VEZaduvuv::getBytes(uint32_t tag) const {
    auto it = values_.find(tag);
    if (it == values_.end() || !std::holds_alternative<std::vector<uint8_t>>(it->second)) return std::nullopt;
    return std::get<std::vector<uint8_t>>(it->second);
}

// None removes the field, while an empty string stays present and is written with length 0.
void VEZaduvuv::setString(uint32_t tag, std::optional<std::string> v) {
    if (v) values_[tag] = std::move(*v);
    else values_.erase(tag);
}

void VEZaduvuv::setBytes(uint32_t tag, std::optional<std::vector<uint8_t>> v) {
    if (v) values_[tag] = std::move(*v);
    else values_.erase(tag);
}

const MessageClass& PBRequest::requestBaseClass() {
    // make is null, so this descriptor serves only as a base to compare with in isSubclassOf and
    // cannot create messages. The static gives it one address for the whole run.
    static const MessageClass c{"PBRequest", {}, nullptr, nullptr};
    return c;
}

}  // namespace kestros::pb
