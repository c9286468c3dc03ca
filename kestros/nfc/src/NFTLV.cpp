#include "kestros/nfc/NFTLV.h"

#include "kestros/base/Strings.h"

namespace kestros::nfc {

namespace {
// Tags of more than four bytes do not fit the tag number and do not occur in practice.
constexpr size_t kMaxTagBytes = 4;

bool constructedTag(uint32_t tag) {
    // The first byte of the tag carries the flag; find it from the number.
    while (tag > 0xFF) tag >>= 8;
    return (tag & 0x20) != 0;
}

void appendTag(Bytes& out, uint32_t tag) {
    int shift = 24;
    while (shift > 0 && ((tag >> shift) & 0xFF) == 0) shift -= 8;
    for (; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(tag >> shift));
}

void appendLength(Bytes& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    int n = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFF ? 3 : 4;
    out.push_back(static_cast<uint8_t>(0x80 | n));
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}
}  // namespace

std::optional<NFTLV> NFTLV::parseOne(std::span<const uint8_t> data, size_t& offset, int depth) {
    size_t p = offset;
    if (p >= data.size()) return std::nullopt;
    uint32_t tag = data[p++];
    if ((tag & 0x1F) == 0x1F) {
        // Subsequent tag bytes: bit 8 set on all but the last.
        size_t tagBytes = 1;
        while (true) {
            if (p >= data.size() || ++tagBytes > kMaxTagBytes) return std::nullopt;
            uint8_t b = data[p++];
            tag = tag << 8 | b;
            if ((b & 0x80) == 0) break;
        }
    }
    if (p >= data.size()) return std::nullopt;
    size_t length = data[p++];
    if (length & 0x80) {
        size_t n = length & 0x7F;
        if (n == 0 || n > 4) return std::nullopt;  // indefinite, or beyond any data we read
        if (data.size() - p < n) return std::nullopt;
        length = 0;
        for (size_t i = 0; i < n; ++i) length = length << 8 | data[p++];
    }
    if (data.size() - p < length) return std::nullopt;
    Bytes value(data.begin() + static_cast<ptrdiff_t>(p), data.begin() + static_cast<ptrdiff_t>(p + length));
    offset = p + length;
    std::vector<NFTLV> children;
    if (constructedTag(tag) && depth < kMaxDepth) children = parseList(value, depth + 1);
    return NFTLV(tag, std::move(value), std::move(children));
}

std::vector<NFTLV> NFTLV::parseList(std::span<const uint8_t> data, int depth) {
    std::vector<NFTLV> out;
    size_t offset = 0;
    while (offset < data.size()) {
        auto one = parseOne(data, offset, depth);
        if (!one) break;
        out.push_back(std::move(*one));
    }
    return out;
}

std::optional<NFTLV> NFTLV::TLVWithData(std::span<const uint8_t> data) {
    size_t offset = 0;
    return parseOne(data, offset, 0);
}

std::vector<NFTLV> NFTLV::TLVsWithData(std::span<const uint8_t> data) { return parseList(data, 0); }

std::optional<NFTLV> NFTLV::TLVWithTagFromData(uint32_t tag, std::span<const uint8_t> data) {
    size_t offset = 0;
    while (offset < data.size()) {
        auto one = parseOne(data, offset, 0);
        if (!one) break;
        if (one->tag() == tag) return one;
    }
    return std::nullopt;
}

NFTLV NFTLV::TLVWithTagValue(uint32_t tag, Bytes value) {
    std::vector<NFTLV> children;
    if (constructedTag(tag)) children = parseList(value, 1);
    return NFTLV(tag, std::move(value), std::move(children));
}

NFTLV NFTLV::TLVWithTagChildren(uint32_t tag, std::vector<NFTLV> children) {
    Bytes value;
    for (const auto& child : children) {
        Bytes encoded = child.asData();
        value.insert(value.end(), encoded.begin(), encoded.end());
    }
    return NFTLV(tag, std::move(value), std::move(children));
}

NFTLV NFTLV::TLVWithTagUnsignedLongValue(uint32_t tag, uint32_t value) {
    Bytes bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                static_cast<uint8_t>(value >> 24)};
    return TLVWithTagValue(tag, std::move(bytes));
}

bool NFTLV::isConstructed() const { return constructedTag(tag_); }

std::optional<NFTLV> NFTLV::childWithTag(uint32_t tag) const {
    for (const auto& child : children_)
        if (child.tag() == tag) return child;
    return std::nullopt;
}

std::vector<NFTLV> NFTLV::childrenWithTag(uint32_t tag) const {
    std::vector<NFTLV> out;
    for (const auto& child : children_)
        if (child.tag() == tag) out.push_back(child);
    return out;
}

uint32_t NFTLV::valueAsUnsignedLong() const {
    uint32_t v = 0;
    for (uint8_t b : value_) v = v << 8 | b;
    return v;
}

uint16_t NFTLV::valueAsUnsignedShort() const {
    if (value_.empty()) return 0;
    if (value_.size() == 1) return value_[0];
    return static_cast<uint16_t>(value_[0] | value_[1] << 8);
}

std::optional<std::string> NFTLV::valueAsString() const {
    std::string text(value_.begin(), value_.end());
    if (!strings::isValidUtf8(text)) return std::nullopt;
    return text;
}

Bytes NFTLV::asData() const {
    Bytes out;
    out.reserve(value_.size() + 8);
    appendTag(out, tag_);
    appendLength(out, value_.size());
    out.insert(out.end(), value_.begin(), value_.end());
    return out;
}

}  // namespace kestros::nfc
