#pragma once
// One IPv4 or IPv6 address with an optional prefix length, as the packet-data code hands it around
// (network byte order; IPv4 in the first 4 bytes), and the TLV readers' length check.
#include <array>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

class QRMPacketAddress {
public:
    static constexpr uint8_t kNoPrefix = 255;

    QRMPacketAddress() = default;
    // An unparsable text gives the empty IPv4 address; nothing is reported.
    explicit QRMPacketAddress(const std::string& text) { ipAddressFromString(text); }
    QRMPacketAddress& operator=(const std::string& text) {
        ipAddressFromString(text);
        return *this;
    }

    void ipAddressFromString(const std::string& text);
    void setIPv6Bytes(const uint8_t* bytes, size_t length);
    std::string ipAddressToString() const;
    // Family and address bytes (4 or 16); not the prefix.
    bool operator==(const QRMPacketAddress& other) const;
    // The first 4 bytes in network order for IPv4, all ones otherwise.
    uint32_t ipv4Value() const;
    uint8_t getPrefixLength() const { return prefix_; }
    void setPrefixLength(uint8_t length);
    // Stores the clamped length and clears every bit after it.
    void applyPrefixLength(uint8_t length);
    // The address read as a netmask.
    uint8_t prefixLengthFromMask() const;
    bool isIPv4Address() const;
    bool isIPv6Address() const;
    bool isIPAddressEmpty() const;
    bool copyInterfaceIdentifier(const QRMPacketAddress& other);
    bool isSameSubnet(const QRMPacketAddress& other) const;
    const std::array<uint8_t, 16>& bytes() const { return address_; }
    int32_t family() const { return family_; }

private:
    size_t byteLength() const { return isIPv6Address() ? 16 : 4; }
    uint8_t clamp(uint8_t length) const;

    std::array<uint8_t, 16> address_{};
    int32_t family_ = AF_INET;
    uint8_t prefix_ = kNoPrefix;
};

std::ostream& operator<<(std::ostream& out, const QRMPacketAddress& address);

namespace tlv {
class TlvParseException : public std::out_of_range {
public:
    TlvParseException(size_t needed, size_t got);
};
// Throws unless end - begin >= needed.
void checkLength(const uint8_t* begin, const uint8_t* end, size_t needed);
}  // namespace tlv
