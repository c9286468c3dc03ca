#pragma once

// The field loop the map records share: read a key, let the record read that field, skip what it
// does not know. Private to the map service's sources.

#include <cstdint>
#include <span>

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

}  // namespace kestros::maps::detail
