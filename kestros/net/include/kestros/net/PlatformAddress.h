#pragma once
// Socket addresses in the device's own layout: every address starts with its length byte and a
// family byte, and the families have the device's numbers (local 1, IPv4 2, link layer 18,
// IPv6 30). Programs keep and compare addresses in this form; the converters below are the one
// place where they meet the host's socket calls.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestros::net::kernel {

// (Named apart from the host's AF_ macros, which differ.)
inline constexpr uint8_t kFamilyUnspecified = 0;
inline constexpr uint8_t kFamilyLocal = 1;
inline constexpr uint8_t kFamilyInet = 2;
inline constexpr uint8_t kFamilyRoute = 17;
inline constexpr uint8_t kFamilyLink = 18;
inline constexpr uint8_t kFamilyInet6 = 30;
inline constexpr uint8_t kFamilySystem = 32;

struct sockaddr {
    uint8_t sa_len;
    uint8_t sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;  // network order
    uint8_t sin_addr[4];
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

struct sockaddr_in6 {
    uint8_t sin6_len;
    uint8_t sin6_family;
    uint16_t sin6_port;  // network order
    uint32_t sin6_flowinfo;
    uint8_t sin6_addr[16];
    uint32_t sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28);

// A link-layer address: the interface's index and type, then its name and address bytes in
// sdl_data (the name first, not terminated).
struct sockaddr_dl {
    uint8_t sdl_len;
    uint8_t sdl_family;
    uint16_t sdl_index;
    uint8_t sdl_type;
    uint8_t sdl_nlen;
    uint8_t sdl_alen;
    uint8_t sdl_slen;
    char sdl_data[12];
};
static_assert(sizeof(sockaddr_dl) == 20);

struct sockaddr_un {
    uint8_t sun_len;
    uint8_t sun_family;
    char sun_path[104];
};

// Room for any address of the device (the largest is 128 bytes), aligned for each of them: a
// list entry's address is read in place as its own type.
struct alignas(8) sockaddr_storage {
    uint8_t ss_len;
    uint8_t ss_family;
    char ss_data[126];
};
static_assert(sizeof(sockaddr_storage) == 128);

// Link-layer interface types (the type byte of a link-layer address).
inline constexpr uint8_t kLinkTypeEthernet = 6;
inline constexpr uint8_t kLinkTypeLoopback = 24;
inline constexpr uint8_t kLinkTypeCellular = 255;

// The host form of a device address (IPv4, IPv6, local); none for a family the host has no
// form for (link layer) or an address whose length byte is too small for its family.
std::optional<::sockaddr_storage> toHost(const sockaddr* address, socklen_t* hostLength);
// The device form of a host address; false for a family without a device form or a length too
// small for the family.
bool fromHost(const ::sockaddr* address, socklen_t length, sockaddr_storage* out);

// A numeric IPv4 or IPv6 address text ("10.0.0.2", "fe80::1%3", never a host name) as a device
// address; false when the text is not numeric.
bool numericHostAddress(const std::string& text, sockaddr_storage* out);
// A link-layer address for an interface (no hardware address bytes).
sockaddr_dl linkAddress(uint16_t index, uint8_t type, const std::string& name);

}  // namespace kestros::net::kernel
