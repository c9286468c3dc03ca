#pragma once
// BER-TLV items as the secure element, the controller and payment terminals write them.
//
// A tag of several bytes is one number (9F 02 is 0x9F02); the first byte's bit 6 (0x20) marks
// a constructed item, whose value is read as a list of items (its children). Lengths come in
// the short form (under 0x80) or the long forms 81 to 84; the indefinite form (80) and lengths
// past the data are refused. Reading never goes past the data it is given.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::nfc {

using plist::Bytes;

class NFTLV {
public:
    // Constructed items nest at most this deep; a deeper value is kept but not read as children.
    static constexpr int kMaxDepth = 32;

    // The first item of the data; none when it does not parse.
    static std::optional<NFTLV> TLVWithData(std::span<const uint8_t> data);
    // The top-level items in order, up to the first that does not parse (none at all: empty).
    static std::vector<NFTLV> TLVsWithData(std::span<const uint8_t> data);
    // The first top-level item of the data with the tag; none when there is none.
    static std::optional<NFTLV> TLVWithTagFromData(uint32_t tag, std::span<const uint8_t> data);

    static NFTLV TLVWithTagValue(uint32_t tag, Bytes value);
    // The value is the children's encodings in order.
    static NFTLV TLVWithTagChildren(uint32_t tag, std::vector<NFTLV> children);
    // Four value bytes, least significant first.
    static NFTLV TLVWithTagUnsignedLongValue(uint32_t tag, uint32_t value);

    uint32_t tag() const { return tag_; }
    const Bytes& value() const { return value_; }
    const std::vector<NFTLV>& children() const { return children_; }
    bool isConstructed() const;
    std::optional<NFTLV> childWithTag(uint32_t tag) const;
    std::vector<NFTLV> childrenWithTag(uint32_t tag) const;

    // The value as a big-endian unsigned number (most significant byte first); a value of more
    // than four bytes keeps its last four, as the number is shifted in byte by byte. Empty: 0.
    uint32_t valueAsUnsignedLong() const;
    // The first two value bytes, the first one least significant; one byte is read alone. Empty: 0.
    uint16_t valueAsUnsignedShort() const;
    // The value as UTF-8 text; none when it is not valid UTF-8.
    std::optional<std::string> valueAsString() const;
    // The encoding: tag bytes, the shortest length form, the value. No value encodes as the tag
    // and a zero length.
    Bytes asData() const;

    bool operator==(const NFTLV& other) const { return tag_ == other.tag_ && value_ == other.value_; }

private:
    NFTLV(uint32_t tag, Bytes value, std::vector<NFTLV> children)
        : tag_(tag), value_(std::move(value)), children_(std::move(children)) {}
    static std::optional<NFTLV> parseOne(std::span<const uint8_t> data, size_t& offset, int depth);
    static std::vector<NFTLV> parseList(std::span<const uint8_t> data, int depth);

    uint32_t tag_ = 0;
    Bytes value_;
    std::vector<NFTLV> children_;
};

}  // namespace kestros::nfc
