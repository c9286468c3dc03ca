#pragma once

// The operations of Message<D>, included only by the generated classes' source files.

#include <bit>
#include <tuple>

#include "Marionel/Generated/MRNProtoRuntime.h"
#include "kestros/base/Assert.h"
#include "kestros/lks/ProtobufCodec.h"

namespace marionel::proto {

namespace detail {

template <class T>
void writeScalar(kestros::pb::Writer& w, uint32_t n, T v, Kind k) {
    switch (k) {
        case Kind::Int32: w.writeInt32(n, int32_t(v)); break;
        case Kind::UInt32: w.writeUInt32(n, uint32_t(v)); break;
        case Kind::Int64: w.writeInt64(n, int64_t(v)); break;
        case Kind::UInt64: w.writeUInt64(n, uint64_t(v)); break;
        case Kind::Bool: w.writeBool(n, bool(v)); break;
        case Kind::Float: w.writeFloat(n, float(v)); break;
        case Kind::Double: w.writeDouble(n, double(v)); break;
    }
}

// A known field is decoded as its declared type, whatever wire type its tag names.
template <class T>
T readScalar(kestros::pb::Reader& r, Kind k) {
    switch (k) {
        case Kind::Int32: return T(int32_t(uint32_t(r.readVarint())));
        case Kind::UInt32: return T(uint32_t(r.readVarint()));
        case Kind::Int64: return T(int64_t(r.readVarint()));
        case Kind::UInt64: return T(r.readVarint());
        case Kind::Bool: return T(r.readVarint() != 0);
        case Kind::Float: return T(std::bit_cast<float>(r.readFixed32()));
        case Kind::Double: return T(std::bit_cast<double>(r.readFixed64()));
    }
    return T{};
}

template <class T>
uint32_t hashScalar(T v, Kind k) {
    if (k == Kind::Float || k == Kind::Double) return hashReal(double(v));
    return hashInteger(uint64_t(int64_t(v)));
}

template <class T>
kestros::plist::Value scalarValue(T v, Kind k) {
    switch (k) {
        case Kind::Bool: return kestros::plist::Value(bool(v));
        case Kind::Float: return kestros::plist::Value(float(v));
        case Kind::Double: return kestros::plist::Value(double(v));
        case Kind::UInt32: return kestros::plist::Value(uint32_t(v));
        case Kind::UInt64: return kestros::plist::Value(uint64_t(v));
        case Kind::Int32: return kestros::plist::Value(int32_t(v));
        case Kind::Int64: return kestros::plist::Value(int64_t(v));
    }
    return {};
}

inline std::span<const uint8_t> asBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// --- per descriptor kind: write, read, equal, hash, merge, dictionary -------------------------

template <class D, class T>
void write(const D& d, kestros::pb::Writer& w, const RequiredScalarField<D, T>& f) {
    writeScalar(w, f.number, d.*f.member, f.kind);
}
template <class D, class T>
void write(const D& d, kestros::pb::Writer& w, const OptionalScalarField<D, T>& f) {
    if ((d.*f.member).has) writeScalar(w, f.number, (d.*f.member).value, f.kind);
}
template <class D>
void write(const D& d, kestros::pb::Writer& w, const TextField<D>& f) {
    const auto& v = d.*f.member;
    KESTROS_ASSERT(v || f.presence == Presence::Optional);
    if (v) w.writeString(f.number, *v);
}
template <class D>
void write(const D& d, kestros::pb::Writer& w, const BytesField<D>& f) {
    const auto& v = d.*f.member;
    KESTROS_ASSERT(v || f.presence == Presence::Optional);
    if (v) w.writeBytes(f.number, *v);
}
template <class D, class M>
void write(const D& d, kestros::pb::Writer& w, const MessageField<D, M>& f) {
    const auto& v = d.*f.member;
    KESTROS_ASSERT(v || f.presence == Presence::Optional);
    if (v) w.writeBytes(f.number, v->data());
}
template <class D, class M>
void write(const D& d, kestros::pb::Writer& w, const RepeatedMessageField<D, M>& f) {
    for (const auto& e : d.*f.member) w.writeBytes(f.number, e.data());
}
template <class D>
void write(const D& d, kestros::pb::Writer& w, const RepeatedTextField<D>& f) {
    for (const auto& e : d.*f.member) w.writeString(f.number, e);
}

// Each returns false when the field's value could not be read.
template <class D, class T>
bool read(D& d, kestros::pb::Reader& r, const RequiredScalarField<D, T>& f) {
    d.*f.member = readScalar<T>(r, f.kind);
    return true;
}
template <class D, class T>
bool read(D& d, kestros::pb::Reader& r, const OptionalScalarField<D, T>& f) {
    (d.*f.member).value = readScalar<T>(r, f.kind);
    (d.*f.member).has = true;
    return true;
}
template <class D>
bool read(D& d, kestros::pb::Reader& r, const TextField<D>& f) {
    auto s = r.readLengthDelimited();
    d.*f.member = std::string(s.begin(), s.end());
    return true;
}
template <class D>
bool read(D& d, kestros::pb::Reader& r, const BytesField<D>& f) {
    auto s = r.readLengthDelimited();
    d.*f.member = Bytes(s.begin(), s.end());
    return true;
}
template <class M>
std::optional<M> readNested(kestros::pb::Reader& r) {
    auto s = r.readLengthDelimited();
    if (r.hasError()) return std::nullopt;
    kestros::pb::Reader inner(s);
    M m;
    if (!m.readFrom(inner)) return std::nullopt;
    return m;
}
template <class D, class M>
bool read(D& d, kestros::pb::Reader& r, const MessageField<D, M>& f) {
    // A second occurrence replaces the first: a new message is read each time.
    auto m = readNested<M>(r);
    if (!m) return false;
    d.*f.member = std::move(*m);
    return true;
}
template <class D, class M>
bool read(D& d, kestros::pb::Reader& r, const RepeatedMessageField<D, M>& f) {
    auto m = readNested<M>(r);
    if (!m) return false;
    (d.*f.member).push_back(std::move(*m));
    return true;
}
template <class D>
bool read(D& d, kestros::pb::Reader& r, const RepeatedTextField<D>& f) {
    auto s = r.readLengthDelimited();
    (d.*f.member).emplace_back(s.begin(), s.end());
    return true;
}

template <class D, class F>
bool equal(const D& a, const D& b, const F& f) {
    return a.*f.member == b.*f.member;
}
template <class D, class T>
bool equal(const D& a, const D& b, const OptionalScalarField<D, T>& f) {
    const auto &x = a.*f.member, &y = b.*f.member;
    return x.has == y.has && (!x.has || x.value == y.value);
}

template <class D, class T>
uint32_t hash(const D& d, const RequiredScalarField<D, T>& f) {
    return hashScalar(d.*f.member, f.kind);
}
template <class D, class T>
uint32_t hash(const D& d, const OptionalScalarField<D, T>& f) {
    return (d.*f.member).has ? hashScalar((d.*f.member).value, f.kind) : 0;
}
template <class D>
uint32_t hash(const D& d, const TextField<D>& f) {
    return (d.*f.member) ? hashBytes(asBytes(*(d.*f.member))) : 0;
}
template <class D>
uint32_t hash(const D& d, const BytesField<D>& f) {
    return (d.*f.member) ? hashBytes(*(d.*f.member)) : 0;
}
template <class D, class M>
uint32_t hash(const D& d, const MessageField<D, M>& f) {
    return (d.*f.member) ? (d.*f.member)->hash() : 0;
}
// A list contributes the hash of its elements in order.
template <class D, class M>
uint32_t hash(const D& d, const RepeatedMessageField<D, M>& f) {
    uint32_t h = 0;
    for (const auto& e : d.*f.member) h = h * 31 + e.hash();
    return h;
}
template <class D>
uint32_t hash(const D& d, const RepeatedTextField<D>& f) {
    uint32_t h = 0;
    for (const auto& e : d.*f.member) h = h * 31 + hashBytes(asBytes(e));
    return h;
}

template <class D, class T>
void merge(D& d, const D& o, const RequiredScalarField<D, T>& f) {
    d.*f.member = o.*f.member;
}
template <class D, class T>
void merge(D& d, const D& o, const OptionalScalarField<D, T>& f) {
    if ((o.*f.member).has) d.*f.member = o.*f.member;
}
template <class D>
void merge(D& d, const D& o, const TextField<D>& f) {
    if (o.*f.member) d.*f.member = o.*f.member;
}
template <class D>
void merge(D& d, const D& o, const BytesField<D>& f) {
    if (o.*f.member) d.*f.member = o.*f.member;
}
template <class D, class M>
void merge(D& d, const D& o, const MessageField<D, M>& f) {
    if (!(o.*f.member)) return;
    if (d.*f.member) (d.*f.member)->mergeFrom(*(o.*f.member));
    else d.*f.member = o.*f.member;
}
template <class D, class F>
void merge(D& d, const D& o, const F& f) {  // repeated: appended
    auto& own = d.*f.member;
    const auto& other = o.*f.member;
    own.insert(own.end(), other.begin(), other.end());
}

template <class D, class T>
void dictionary(const D& d, kestros::plist::Dictionary& out, const RequiredScalarField<D, T>& f) {
    out.set(f.name, scalarValue(d.*f.member, f.kind));
}
template <class D, class T>
void dictionary(const D& d, kestros::plist::Dictionary& out, const OptionalScalarField<D, T>& f) {
    if ((d.*f.member).has) out.set(f.name, scalarValue((d.*f.member).value, f.kind));
}
template <class D>
void dictionary(const D& d, kestros::plist::Dictionary& out, const TextField<D>& f) {
    if (d.*f.member) out.set(f.name, kestros::plist::Value(*(d.*f.member)));
}
template <class D>
void dictionary(const D& d, kestros::plist::Dictionary& out, const BytesField<D>& f) {
    if (d.*f.member) out.set(f.name, kestros::plist::Value::data(*(d.*f.member)));
}
template <class D, class M>
void dictionary(const D& d, kestros::plist::Dictionary& out, const MessageField<D, M>& f) {
    if (d.*f.member) out.set(f.name, (d.*f.member)->dictionaryRepresentation());
}
// An empty list is not present.
template <class D, class M>
void dictionary(const D& d, kestros::plist::Dictionary& out, const RepeatedMessageField<D, M>& f) {
    if ((d.*f.member).empty()) return;
    std::vector<kestros::plist::Value> rows;
    for (const auto& e : d.*f.member) rows.push_back(e.dictionaryRepresentation());
    out.set(f.name, kestros::plist::Value::array(std::move(rows)));
}
template <class D>
void dictionary(const D& d, kestros::plist::Dictionary& out, const RepeatedTextField<D>& f) {
    if ((d.*f.member).empty()) return;
    std::vector<kestros::plist::Value> rows;
    for (const auto& e : d.*f.member) rows.emplace_back(e);
    out.set(f.name, kestros::plist::Value::array(std::move(rows)));
}

}  // namespace detail

template <class D>
std::optional<D> Message<D>::fromData(std::span<const uint8_t> bytes) {
    kestros::pb::Reader r(bytes);
    D d;
    if (!d.readFrom(r)) return std::nullopt;
    return d;
}

template <class D>
Bytes Message<D>::data() const {
    kestros::pb::Writer w;
    writeTo(w);
    return w.take();
}

template <class D>
void Message<D>::writeTo(kestros::pb::Writer& w) const {
    // fields() lists them in ascending number order.
    std::apply([&](const auto&... f) { (detail::write(self(), w, f), ...); }, D::fields());
}

template <class D>
bool Message<D>::readFrom(kestros::pb::Reader& r) {
    while (r.hasMoreData()) {
        uint32_t field = 0;
        uint8_t wire = 0;
        if (!r.readKey(field, wire)) break;
        if (wire == kestros::pb::kWireEndGroup) break;
        bool known = false, ok = true;
        std::apply(
            [&](const auto&... f) {
                ((!known && f.number == field ? (known = true, ok = detail::read(self(), r, f)) : false), ...);
            },
            D::fields());
        if (!ok) return false;
        if (!known && !r.skip(field, wire)) break;
        if (r.hasError()) break;
    }
    return !r.hasError();
}

template <class D>
bool Message<D>::isEqual(const D& o) const {
    bool eq = true;
    std::apply([&](const auto&... f) { ((eq = eq && detail::equal(self(), o, f)), ...); }, D::fields());
    return eq;
}

template <class D>
uint32_t Message<D>::hash() const {
    uint32_t h = 0;
    std::apply([&](const auto&... f) { ((h ^= detail::hash(self(), f)), ...); }, D::fields());
    return h;
}

template <class D>
void Message<D>::mergeFrom(const D& o) {
    std::apply([&](const auto&... f) { (detail::merge(self(), o, f), ...); }, D::fields());
}

template <class D>
kestros::plist::Value Message<D>::dictionaryRepresentation() const {
    kestros::plist::Dictionary out;
    std::apply([&](const auto&... f) { (detail::dictionary(self(), out, f), ...); }, D::fields());
    return out.freeze();
}

template <class D>
std::string Message<D>::description() const {
    std::string out = "<";
    out.append(D::kClassName).append("> ").append(dictionaryRepresentation().description());
    return out;
}

}  // namespace marionel::proto
