#pragma once

// What every property-list harness checks of a value it decoded: the binary form carries every
// value, so it must read back equal; the form it came from must too where that form promises it.

#include <string>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"

namespace kestros::plist::fuzzcheck {

inline void roundTrips(const Value& v, Format format) {
    auto bin = encodeBinary(v);
    if (!bin) fuzz::fail("binary encode refused a decoded value:", bin.error().localizedDescription());
    auto back = decodeBinary(*bin);
    if (!back) fuzz::fail("binary encoding does not decode:", back.error().localizedDescription());
    if (!(*back == v)) fuzz::fail("binary round trip changed the value:", v.description().substr(0, 2000));
    if (format == Format::Binary) return;
    auto enc = encode(v, format);
    if (!enc) fuzz::fail("encode refused a decoded value:", enc.error().localizedDescription());
    auto again = decode(std::string_view(reinterpret_cast<const char*>(enc->data()), enc->size()));
    if (!again) fuzz::fail("encoding does not decode:", again.error().localizedDescription());
    if (!(*again == v))
        fuzz::fail("round trip changed the value:", v.description().substr(0, 1000) + " became " +
                                                        again->description().substr(0, 1000));
    (void)v.description();
}

}  // namespace kestros::plist::fuzzcheck
