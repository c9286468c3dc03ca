#pragma once

// The read loop shared by the app's own protocol-buffer records: keys until the data ends, an
// end-group key or a reader error; each known field read by its declared type whatever wire type
// its key states; unknown fields skipped by their wire type. Values that run past the end set the
// reader's error flag and set no field; what was read before them stays.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kestros/pb/Wire.h"

namespace peltomaps::records {

enum class Step { Next, Fail };

// field(number, wire) reads or skips one value. The answer is true exactly when the reader has no
// error at the end; a field that answers Fail ends the read with false at once.
template <class Field>
bool readFields(kestros::pb::Reader& reader, Field&& field) {
    while (reader.hasMoreData() && !reader.hasError()) {
        uint32_t number = 0;
        uint8_t wire = 0;
        if (!reader.readKey(number, wire)) break;
        if (wire == kestros::pb::kWireEndGroup) break;
        if (field(number, wire) == Step::Fail) return false;
    }
    return !reader.hasError();
}

inline Step skip(kestros::pb::Reader& reader, uint32_t number, uint8_t wire) {
    return reader.skip(number, wire) ? Step::Next : Step::Fail;
}

inline std::optional<uint64_t> readVarint(kestros::pb::Reader& reader) {
    const uint64_t v = reader.readVarint();
    if (reader.hasError()) return std::nullopt;
    return v;
}

inline std::optional<double> readDouble(kestros::pb::Reader& reader) {
    const double v = reader.readDouble();
    if (reader.hasError()) return std::nullopt;
    return v;
}

inline std::optional<std::string> readString(kestros::pb::Reader& reader) {
    const auto bytes = reader.readLengthDelimited();
    if (reader.hasError()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The bytes of an embedded record; none (with the reader's error flag) when its length does not
// fit the data.
inline std::optional<std::span<const uint8_t>> readEmbedded(kestros::pb::Reader& reader) {
    const auto bytes = reader.readLengthDelimited();
    if (reader.hasError()) return std::nullopt;
    return bytes;
}

// 32-bit FNV-1a, for the hash of texts and byte forms.
inline uint32_t fnv32(std::span<const uint8_t> bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}
inline uint32_t fnv32(const std::string& text) {
    return fnv32({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace peltomaps::records
