#pragma once

// The baseband message library's TLV codec. A message body is a run of TLVs, each a type byte, a
// 16-bit little-endian length and that many value bytes; a whole message adds its 16-bit
// little-endian message id and body length in front.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::qmi {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kErrorDomain = "kestros.qmi";

struct Tlv {
    uint8_t type = 0;
    Bytes value;

    bool operator==(const Tlv&) const = default;
};

struct Message {
    uint16_t id = 0;
    std::vector<Tlv> tlvs;

    // The first TLV of that type, or null.
    const Tlv* find(uint8_t type) const;
};

Bytes encodeTlvs(const std::vector<Tlv>& tlvs);
// Fails (domain kErrorDomain) on a TLV whose length runs past the end or a header cut short.
Result<std::vector<Tlv>> parseTlvs(std::span<const uint8_t> body);

Bytes encodeMessage(const Message& message);
// Fails on a header cut short, a body length other than what follows, or a bad TLV run.
Result<Message> parseMessage(std::span<const uint8_t> bytes);

// Little-endian value builders and readers; a reader fails when the value is shorter.
Tlv tlvUint8(uint8_t type, uint8_t v);
Tlv tlvUint16(uint8_t type, uint16_t v);
Tlv tlvUint32(uint8_t type, uint32_t v);
std::optional<uint8_t> readUint8(const Tlv& tlv, size_t offset = 0);
std::optional<uint16_t> readUint16(const Tlv& tlv, size_t offset = 0);
std::optional<uint32_t> readUint32(const Tlv& tlv, size_t offset = 0);

// Two hex digits per byte, lower case, no separators: how tests and logs show raw bytes.
std::string toHex(std::span<const uint8_t> bytes);
Bytes fromHex(std::string_view hex);

}  // namespace kestros::qmi
