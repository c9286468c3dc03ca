/*
 * Converts messages to bytes and back. A message is an id and a body length of two bytes each,
 * followed by TLVs made of a type byte, a two-byte length and the value, with all numbers
 * little-endian. Parsing is all or nothing: one bad length gives an error and no partial list. The
 * small builders and readers handle numbers inside a single value, and the hex functions turn
 * bytes into text and back.
 */
#include "kestros/qmi/Tlv.h"

#include <cctype>

namespace kestros::qmi {
namespace {

void putU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

Error parseError(std::string text) { return Error(kErrorDomain, 1, std::move(text)); }

}  // namespace

// Returns the first match. The pointer leads into tlvs and does not survive a change to that
// vector.
const Tlv* Message::find(uint8_t type) const {
    for (const auto& t : tlvs)
        if (t.type == type) return &t;
    return nullptr;
}

Bytes encodeTlvs(const std::vector<Tlv>& tlvs) {
    Bytes out;
    for (const auto& t : tlvs) {
        out.push_back(t.type);
        // A value longer than the length field can say is cut to what it can say.
        uint16_t n = t.value.size() > 0xffff ? 0xffff : static_cast<uint16_t>(t.value.size());
        putU16(out, n);
        out.insert(out.end(), t.value.begin(), t.value.begin() + n);
    }
    return out;
}

// An empty body is valid and gives an empty list. For 01 03 00 02 31 32 the header moves pos to 3
// and the three value bytes move it to 6, the end.
Result<std::vector<Tlv>> parseTlvs(std::span<const uint8_t> body) {
    std::vector<Tlv> out;
    size_t pos = 0;
    while (pos < body.size()) {
        if (body.size() - pos < 3) return parseError("TLV header cut short at offset " + std::to_string(pos));
        uint8_t type = body[pos];
        uint16_t len = getU16(body.data() + pos + 1);
        pos += 3;
        // pos is never past the end, so comparing what is left avoids both wrap-around and a read
        // beyond the body.
        if (body.size() - pos < len)
            return parseError("TLV 0x" + toHex(std::span<const uint8_t>(&type, 1)) + " length " + std::to_string(len) +
                              " runs past the end");
        out.push_back(Tlv{type, Bytes(body.begin() + pos, body.begin() + pos + len)});
        pos += len;
    }
    return out;
}

Bytes encodeMessage(const Message& message) {
    Bytes body = encodeTlvs(message.tlvs);
    Bytes out;
    out.reserve(4 + body.size());
    putU16(out, message.id);
    putU16(out, static_cast<uint16_t>(body.size() > 0xffff ? 0xffff : body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Result<Message> parseMessage(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) return parseError("message header cut short");
    Message m;
    m.id = getU16(bytes.data());
    uint16_t len = getU16(bytes.data() + 2);
    // The length must match exactly, so surplus bytes fail just as missing ones do: 2c 00 05 00 11
    // 01 00 announces 5 body bytes but carries 3.
    if (bytes.size() - 4 != len) return parseError("message body length " + std::to_string(len) + " does not match");
    auto tlvs = parseTlvs(bytes.subspan(4));
    if (!tlvs) return tlvs.error();
    m.tlvs = std::move(*tlvs);
    return m;
}

Tlv tlvUint8(uint8_t type, uint8_t v) { return Tlv{type, {v}}; }
Tlv tlvUint16(uint8_t type, uint16_t v) {
    Tlv t{type, {}};
    putU16(t.value, v);
    return t;
}
Tlv tlvUint32(uint8_t type, uint32_t v) {
    Tlv t{type, {}};
    // Low byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) t.value.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return t;
}

// The readers count offset from the start of the value and give nullopt when the number would run
// past its end.
std::optional<uint8_t> readUint8(const Tlv& tlv, size_t offset) {
    if (tlv.value.size() < offset + 1) return std::nullopt;
    return tlv.value[offset];
}
std::optional<uint16_t> readUint16(const Tlv& tlv, size_t offset) {
    if (tlv.value.size() < offset + 2) return std::nullopt;
    return getU16(tlv.value.data() + offset);
}
std::optional<uint32_t> readUint32(const Tlv& tlv, size_t offset) {
    if (tlv.value.size() < offset + 4) return std::nullopt;
    uint32_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one.
    for (int i = 3; i >= 0; --i) v = (v << 8) | tlv.value[offset + i];
    return v;
}

std::string toHex(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Characters that are not hex digits are skipped, so spaced text works, and a last digit without a
// partner is dropped: "2c 0" gives the single byte 2c.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    int hi = -1;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        // hi holds the first digit of a pair, and -1 means that none is waiting.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

}  // namespace kestros::qmi
