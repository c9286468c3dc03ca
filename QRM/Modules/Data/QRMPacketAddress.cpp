#include "QRM/Modules/Data/QRMPacketAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t kPartialMask[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
}  // namespace

void QRMPacketAddress::ipAddressFromString(const std::string& text) {
    prefix_ = kNoPrefix;
    address_.fill(0);
    family_ = AF_INET;
    if (text.empty() || text.find('\0') != std::string::npos) return;
    if (text.find(':') != std::string::npos) {
        std::array<uint8_t, 16> v6{};
        if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) {
            address_ = v6;
            family_ = AF_INET6;
            return;
        }
    }
    if (::inet_pton(AF_INET, text.c_str(), address_.data()) != 1) address_.fill(0);
}

void QRMPacketAddress::setIPv6Bytes(const uint8_t* bytes, size_t length) {
    address_.fill(0);
    if (bytes) std::memcpy(address_.data(), bytes, std::min<size_t>(length, 16));
    family_ = AF_INET6;
    prefix_ = kNoPrefix;
}

std::string QRMPacketAddress::ipAddressToString() const {
    if (family_ != AF_INET && family_ != AF_INET6) return {};
    char buf[46] = {};
    if (!::inet_ntop(family_, address_.data(), buf, sizeof buf)) return {};
    return buf;
}

bool QRMPacketAddress::operator==(const QRMPacketAddress& o) const {
    return family_ == o.family_ && std::memcmp(address_.data(), o.address_.data(), family_ == AF_INET6 ? 16 : 4) == 0;
}

uint32_t QRMPacketAddress::ipv4Value() const {
    if (family_ != AF_INET) return 0xFFFFFFFFu;
    uint32_t v;
    std::memcpy(&v, address_.data(), 4);
    return v;
}

uint8_t QRMPacketAddress::clamp(uint8_t length) const {
    if (family_ == AF_INET6) return std::min<uint8_t>(length, 128);
    if (family_ == AF_INET) return std::min<uint8_t>(length, 32);
    return length;
}

void QRMPacketAddress::setPrefixLength(uint8_t length) { prefix_ = clamp(length); }

void QRMPacketAddress::applyPrefixLength(uint8_t length) {
    setPrefixLength(length);
    size_t i = prefix_ / 8;
    size_t l = byteLength();
    if (i >= l) return;
    address_[i] &= kPartialMask[prefix_ % 8];
    for (size_t k = i + 1; k < l; ++k) address_[k] = 0;
}

uint8_t QRMPacketAddress::prefixLengthFromMask() const {
    uint8_t bits = 0;
    for (size_t i = 0; i < byteLength(); ++i) {
        if (address_[i] == 0xFF) {
            bits += 8;
            continue;
        }
        for (uint8_t b = address_[i]; b & 0x80; b = static_cast<uint8_t>(b << 1)) ++bits;
        break;
    }
    return bits;
}

bool QRMPacketAddress::isIPv4Address() const { return family_ == AF_INET; }
bool QRMPacketAddress::isIPv6Address() const { return family_ == AF_INET6; }

bool QRMPacketAddress::isIPAddressEmpty() const {
    return std::all_of(address_.begin(), address_.end(), [](uint8_t b) { return b == 0; });
}

bool QRMPacketAddress::copyInterfaceIdentifier(const QRMPacketAddress& o) {
    if (family_ != AF_INET6 || o.family_ != AF_INET6) return false;
    std::memcpy(address_.data() + 8, o.address_.data() + 8, 8);
    return true;
}

bool QRMPacketAddress::isSameSubnet(const QRMPacketAddress& o) const {
    if (family_ != o.family_ || prefix_ != o.prefix_) return false;
    size_t p = std::min<size_t>(prefix_, byteLength() * 8);
    size_t whole = p / 8;
    if (std::memcmp(address_.data(), o.address_.data(), whole) != 0) return false;
    if (p % 8 == 0) return true;
    uint8_t mask = kPartialMask[p % 8];
    return (address_[whole] & mask) == (o.address_[whole] & mask);
}

std::ostream& operator<<(std::ostream& out, const QRMPacketAddress& a) { return out << a.ipAddressToString(); }

tlv::TlvParseException::TlvParseException(size_t needed, size_t got)
    : std::out_of_range("TLV parsing failed; expected " + std::to_string(needed) + " bytes; got " + std::to_string(got) +
                        " bytes.") {}

void tlv::checkLength(const uint8_t* begin, const uint8_t* end, size_t needed) {
    size_t got = end >= begin ? static_cast<size_t>(end - begin) : 0;
    if (got < needed) throw TlvParseException(needed, got);
}
