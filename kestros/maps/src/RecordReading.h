#pragma once

// What the map records share on the wire: the field loop (read a key, let the record read that
// field, skip what it does not know) and the field readers and writers that do not depend on a
// record's own limits. Private to the map service's sources.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/pb/Wire.h"

namespace kestros::maps::detail {

enum class Step { Handled, Skip, Fail };

// What a key that does not read (or an end-group key) means: the end of a record whose older
// writers padded it (Lenient), or a record that does not decode (Strict).
enum class BadKey { Lenient, Strict };

template <class F>
bool readRecord(std::span<const uint8_t> bytes, F&& field, BadKey badKey = BadKey::Lenient) {
    pb::Reader r(bytes);
    while (r.hasMoreData() && !r.hasError()) {
        uint32_t number;
        uint8_t wire;
        if (!r.readKey(number, wire) || wire == pb::kWireEndGroup) {
            if (badKey == BadKey::Strict) return false;
            break;
        }
        const Step s = field(number, wire, r);
        if (s == Step::Fail) return false;
        if (s == Step::Skip && !r.skip(number, wire)) return false;
    }
    return !r.hasError();
}

// A length-delimited field's bytes (anything else is skipped).
inline Step readLD(uint8_t wire, pb::Reader& r, std::span<const uint8_t>& out) {
    if (wire != pb::kWireLengthDelimited) return Step::Skip;
    out = r.readLengthDelimited();
    return r.hasError() ? Step::Fail : Step::Handled;
}

inline Step readDouble(uint8_t wire, pb::Reader& r, double& out) {
    if (wire != pb::kWireFixed64) return Step::Skip;
    out = r.readDouble();
    return r.hasError() ? Step::Fail : Step::Handled;
}

inline Step readDouble(uint8_t wire, pb::Reader& r, std::optional<double>& out) {
    double d = 0;
    const Step st = readDouble(wire, r, d);
    if (st == Step::Handled) out = d;
    return st;
}

// One element of a repeated embedded field; a list past its cap makes the record fail.
template <class T, class ReadOne>
Step readListElement(uint8_t wire, pb::Reader& r, std::vector<T>& list, size_t cap, ReadOne&& readOne) {
    std::span<const uint8_t> s;
    const Step st = readLD(wire, r, s);
    if (st != Step::Handled) return st;
    if (list.size() >= cap) return Step::Fail;
    T element{};
    if (!readOne(s, element)) return Step::Fail;
    list.push_back(std::move(element));
    return Step::Handled;
}

template <class Fill>
void writeEmbedded(pb::Writer& w, uint32_t field, Fill&& fill) {
    pb::Writer inner;
    fill(inner);
    w.writeBytes(field, inner.data());
}

inline void writeString(pb::Writer& w, uint32_t field, const std::optional<std::string>& s) {
    if (s) w.writeString(field, *s);
}

inline void writeDouble(pb::Writer& w, uint32_t field, const std::optional<double>& d) {
    if (d) w.writeDouble(field, *d);
}

}  // namespace kestros::maps::detail
