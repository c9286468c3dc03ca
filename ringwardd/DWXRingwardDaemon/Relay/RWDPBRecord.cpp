#include "ringwardd/DWXRingwardDaemon/Relay/RWDPBRecord.h"

#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "kestros/lks/ProtobufCodec.h"

using kestros::plist::Value;

namespace {
constexpr uint32_t kHashFactor = 2654435761u;
constexpr int kMaxNesting = 16;
thread_local int tNesting = 0;
}  // namespace

const RWDPBFieldSpec* RWDPBSchema::find(uint32_t tag) const {
    for (const auto& f : fields)
        if (f.tag == tag) return &f;
    return nullptr;
}

RWDPBRecord::RWDPBRecord(const RWDPBSchema& schema) : schema_(&schema), slots_(schema.maxTag() + 1) {}

bool RWDPBRecord::has(uint32_t tag) const { return slot(tag).has; }
void RWDPBRecord::setHas(uint32_t tag, bool has) { slot(tag).has = has; }
void RWDPBRecord::setInteger(uint32_t tag, int64_t v) {
    slot(tag).i = v;
    slot(tag).has = true;
}
void RWDPBRecord::setReal(uint32_t tag, double v) {
    slot(tag).d = v;
    slot(tag).has = true;
}

bool RWDPBRecord::present(const RWDPBFieldSpec& f) const {
    const Slot& s = slot(f.tag);
    switch (f.kind) {
        case RWDPBFieldKind::String:
        case RWDPBFieldKind::Bytes: return s.s.has_value();
        case RWDPBFieldKind::Record: return s.m != nullptr;
        case RWDPBFieldKind::Records: return !s.list.empty();
        default: return s.has;
    }
}

void RWDPBRecord::writeTo(kestros::pb::Writer& w) const {
    for (const auto& f : schema_->fields) {
        if (!present(f)) continue;
        const Slot& s = slot(f.tag);
        switch (f.kind) {
            case RWDPBFieldKind::Int32: w.writeInt32(f.tag, int32_t(s.i)); break;
            case RWDPBFieldKind::UInt32: w.writeUInt32(f.tag, uint32_t(s.i)); break;
            case RWDPBFieldKind::Bool: w.writeBool(f.tag, s.i != 0); break;
            case RWDPBFieldKind::Double: w.writeDouble(f.tag, s.d); break;
            case RWDPBFieldKind::String:
            case RWDPBFieldKind::Bytes: w.writeString(f.tag, *s.s); break;
            case RWDPBFieldKind::Record: w.writeBytes(f.tag, s.m->data()); break;
            case RWDPBFieldKind::Records:
                for (const auto& r : s.list) w.writeBytes(f.tag, r->data());
                break;
        }
    }
}

kestros::plist::Bytes RWDPBRecord::data() const {
    kestros::pb::Writer w;
    writeTo(w);
    return w.take();
}

bool RWDPBRecord::readFromData(std::span<const uint8_t> bytes) {
    kestros::pb::Reader r(bytes);
    return readFrom(r);
}

bool RWDPBRecord::readFrom(kestros::pb::Reader& r) {
    while (r.hasMoreData() && !r.hasError()) {
        uint32_t tag;
        uint8_t wire;
        if (!r.readKey(tag, wire)) break;
        if (wire == kestros::pb::kWireEndGroup) break;
        const RWDPBFieldSpec* f = tag <= schema_->maxTag() ? schema_->find(tag) : nullptr;
        if (!f) {
            if (!r.skip(tag, wire)) return false;
            continue;
        }
        Slot& s = slot(tag);
        switch (f->kind) {
            case RWDPBFieldKind::Int32: s.i = int32_t(uint32_t(r.readVarint())); s.has = true; break;
            case RWDPBFieldKind::UInt32: s.i = uint32_t(r.readVarint()); s.has = true; break;
            case RWDPBFieldKind::Bool: s.i = r.readVarint() != 0; s.has = true; break;
            case RWDPBFieldKind::Double: s.d = r.readDouble(); s.has = true; break;
            case RWDPBFieldKind::String:
            case RWDPBFieldKind::Bytes: {
                auto b = r.readLengthDelimited();
                if (r.hasError()) return false;
                s.s = std::string(b.begin(), b.end());
                break;
            }
            case RWDPBFieldKind::Record:
            case RWDPBFieldKind::Records: {
                auto b = r.readLengthDelimited();
                if (r.hasError()) return false;
                // Records of this format nest at most two deep; a bound keeps hostile input
                // from recursing without end.
                if (tNesting >= kMaxNesting) return false;
                auto sub = f->make();
                ++tNesting;
                bool ok = sub->readFromData(b);
                --tNesting;
                if (f->kind == RWDPBFieldKind::Record) s.m = sub;
                else s.list.push_back(sub);
                if (!ok) return false;
                break;
            }
        }
    }
    return !r.hasError();
}

RWDPBRecordPtr RWDPBRecord::copyRecord() const {
    auto out = makeEmpty();
    for (const auto& f : schema_->fields) {
        const Slot& s = slot(f.tag);
        Slot& d = out->slot(f.tag);
        d.has = s.has;
        d.i = s.i;
        d.d = s.d;
        d.s = s.s;
        if (s.m) d.m = s.m->copyRecord();
        for (const auto& r : s.list) d.list.push_back(r->copyRecord());
    }
    return out;
}

void RWDPBRecord::copyTo(RWDPBRecord& other) const {
    if (other.schema_ != schema_) return;
    for (const auto& f : schema_->fields) {
        const Slot& s = slot(f.tag);
        Slot& d = other.slot(f.tag);
        switch (f.kind) {
            case RWDPBFieldKind::String:
            case RWDPBFieldKind::Bytes:
                if (s.s) d.s = s.s;
                break;
            case RWDPBFieldKind::Record:
                if (s.m) d.m = s.m;
                break;
            case RWDPBFieldKind::Records:
                if (!s.list.empty()) d.list = s.list;
                break;
            default:
                if (s.has) {
                    d.has = true;
                    d.i = s.i;
                    d.d = s.d;
                }
        }
    }
}

void RWDPBRecord::mergeFrom(const RWDPBRecord& other) {
    if (other.schema_ != schema_) return;
    for (const auto& f : schema_->fields) {
        const Slot& s = other.slot(f.tag);
        Slot& d = slot(f.tag);
        switch (f.kind) {
            case RWDPBFieldKind::String:
            case RWDPBFieldKind::Bytes:
                if (s.s) d.s = s.s;
                break;
            case RWDPBFieldKind::Record:
                if (s.m) {
                    if (d.m) d.m->mergeFrom(*s.m);
                    else d.m = s.m;
                }
                break;
            case RWDPBFieldKind::Records: d.list.insert(d.list.end(), s.list.begin(), s.list.end()); break;
            default:
                if (s.has) {
                    d.has = true;
                    d.i = s.i;
                    d.d = s.d;
                }
        }
    }
}

bool RWDPBRecord::isEqual(const RWDPBRecord& other) const {
    if (other.schema_ != schema_) return false;
    for (const auto& f : schema_->fields) {
        const Slot& a = slot(f.tag);
        const Slot& b = other.slot(f.tag);
        switch (f.kind) {
            case RWDPBFieldKind::String:
            case RWDPBFieldKind::Bytes:
                if (a.s != b.s) return false;
                break;
            case RWDPBFieldKind::Record:
                if (bool(a.m) != bool(b.m) || (a.m && !a.m->isEqual(*b.m))) return false;
                break;
            case RWDPBFieldKind::Records:
                if (a.list.size() != b.list.size()) return false;
                for (size_t i = 0; i < a.list.size(); ++i)
                    if (!a.list[i]->isEqual(*b.list[i])) return false;
                break;
            case RWDPBFieldKind::Double:
                if (a.has != b.has || (a.has && a.d != b.d)) return false;
                break;
            default:
                if (a.has != b.has || (a.has && a.i != b.i)) return false;
        }
    }
    return true;
}

uint32_t RWDPBRecord::hash() const {
    uint32_t h = 0;
    for (const auto& f : schema_->fields) {
        const Slot& s = slot(f.tag);
        switch (f.kind) {
            case RWDPBFieldKind::String:
            case RWDPBFieldKind::Bytes:
                if (s.s) h ^= uint32_t(std::hash<std::string>()(*s.s));
                break;
            case RWDPBFieldKind::Record:
                if (s.m) h ^= s.m->hash();
                break;
            case RWDPBFieldKind::Records: {
                uint32_t lh = 0;
                for (const auto& r : s.list) lh = lh * 31 + r->hash();
                h ^= lh;
                break;
            }
            case RWDPBFieldKind::Double:
                if (s.has) h ^= uint32_t(std::hash<double>()(s.d));
                break;
            default:
                if (s.has) h ^= uint32_t(uint64_t(s.i) * kHashFactor);
        }
    }
    return h;
}

Value RWDPBRecord::dictionaryRepresentation() const {
    kestros::plist::Dictionary d;
    for (const auto& f : schema_->fields) {
        if (!present(f)) continue;
        const Slot& s = slot(f.tag);
        switch (f.kind) {
            case RWDPBFieldKind::Int32:
                if (f.nameOf) d.set(f.key, Value(f.nameOf(int32_t(s.i))));
                else d.set(f.key, Value(int32_t(s.i)));
                break;
            case RWDPBFieldKind::UInt32: d.set(f.key, Value(uint32_t(s.i))); break;
            case RWDPBFieldKind::Bool: d.set(f.key, Value(s.i != 0)); break;
            case RWDPBFieldKind::Double: d.set(f.key, Value(s.d)); break;
            case RWDPBFieldKind::String: d.set(f.key, Value(*s.s)); break;
            case RWDPBFieldKind::Bytes: d.set(f.key, Value::data(RWDPBBytes(s.s))); break;
            case RWDPBFieldKind::Record: d.set(f.key, s.m->dictionaryRepresentation()); break;
            case RWDPBFieldKind::Records: {
                kestros::plist::Array a;
                for (const auto& r : s.list) a.append(r->dictionaryRepresentation());
                d.set(f.key, std::move(a));
                break;
            }
        }
    }
    return d;
}

std::string RWDPBRecord::description() const {
    return fmt::format("<{}: {}> {}", schema_->className, static_cast<const void*>(this),
                       dictionaryRepresentation().description());
}
