#pragma once

// Socket addresses in the device's layout: a length byte, a family byte, then the family's
// fields. The daemon and its clients exchange them in this form whatever the host's own is.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t TRELVO_AF_LOCAL = 1;
inline constexpr uint8_t TRELVO_AF_INET = 2;
inline constexpr uint8_t TRELVO_AF_LINK = 18;
inline constexpr uint8_t TRELVO_AF_INET6 = 30;

struct trelvo_sockaddr_in {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;  // network order
    uint8_t sin_addr[4];
    uint8_t sin_zero[8];
};
static_assert(sizeof(trelvo_sockaddr_in) == 16);

struct trelvo_sockaddr_in6 {
    uint8_t sin6_len;
    uint8_t sin6_family;
    uint16_t sin6_port;  // network order
    uint32_t sin6_flowinfo;
    uint8_t sin6_addr[16];
    uint32_t sin6_scope_id;
};
static_assert(sizeof(trelvo_sockaddr_in6) == 28);

struct trelvo_sockaddr_dl {
    uint8_t sdl_len;
    uint8_t sdl_family;
    uint16_t sdl_index;
    uint8_t sdl_type;
    uint8_t sdl_nlen;  // name length, the name first in sdl_data
    uint8_t sdl_alen;  // link-layer address length, after the name
    uint8_t sdl_slen;  // selector length
    char sdl_data[12];
};
static_assert(sizeof(trelvo_sockaddr_dl) == 20);

// The host's form of an IPv4 or IPv6 address in the device layout; false for other families or
// a length too short for the family.
bool trelvo_sockaddr_to_native(const void* deviceAddress, sockaddr_storage* native, socklen_t* nativeLength);
// The device layout of a host IPv4 or IPv6 address; returns the length written (0 when it does
// not fit or the family is another).
size_t trelvo_sockaddr_from_native(const sockaddr* native, void* buffer, size_t bufferSize);
