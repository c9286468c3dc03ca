#include "kestros/net/PlatformAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

namespace kestros::net::kernel {

std::optional<::sockaddr_storage> toHost(const sockaddr* address, socklen_t* hostLength) {
    if (!address) return std::nullopt;
    ::sockaddr_storage out{};
    switch (address->sa_family) {
    case kFamilyInet: {
        if (address->sa_len < sizeof(sockaddr_in)) return std::nullopt;
        sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        auto* host = reinterpret_cast<::sockaddr_in*>(&out);
        host->sin_family = AF_INET;
        host->sin_port = in.sin_port;
        std::memcpy(&host->sin_addr, in.sin_addr, 4);
        if (hostLength) *hostLength = sizeof(::sockaddr_in);
        return out;
    }
    case kFamilyInet6: {
        if (address->sa_len < sizeof(sockaddr_in6)) return std::nullopt;
        sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        auto* host = reinterpret_cast<::sockaddr_in6*>(&out);
        host->sin6_family = AF_INET6;
        host->sin6_port = in6.sin6_port;
        host->sin6_flowinfo = in6.sin6_flowinfo;
        std::memcpy(&host->sin6_addr, in6.sin6_addr, 16);
        host->sin6_scope_id = in6.sin6_scope_id;
        if (hostLength) *hostLength = sizeof(::sockaddr_in6);
        return out;
    }
    case kFamilyLocal: {
        if (address->sa_len < 2) return std::nullopt;
        auto* host = reinterpret_cast<::sockaddr_un*>(&out);
        host->sun_family = AF_UNIX;
        size_t n = std::min<size_t>(size_t(address->sa_len) - 2, sizeof host->sun_path - 1);
        n = std::min(n, sizeof(sockaddr_un::sun_path));
        std::memcpy(host->sun_path, reinterpret_cast<const char*>(address) + 2, n);
        host->sun_path[sizeof host->sun_path - 1] = 0;
        if (hostLength) *hostLength = socklen_t(offsetof(::sockaddr_un, sun_path) + n);
        return out;
    }
    default:
        return std::nullopt;
    }
}

bool fromHost(const ::sockaddr* address, socklen_t length, sockaddr_storage* out) {
    if (!address || !out) return false;
    std::memset(out, 0, sizeof *out);
    switch (address->sa_family) {
    case AF_INET: {
        if (length < socklen_t(sizeof(::sockaddr_in))) return false;
        auto* host = reinterpret_cast<const ::sockaddr_in*>(address);
        sockaddr_in in{};
        in.sin_len = sizeof in;
        in.sin_family = kFamilyInet;
        in.sin_port = host->sin_port;
        std::memcpy(in.sin_addr, &host->sin_addr, 4);
        std::memcpy(out, &in, sizeof in);
        return true;
    }
    case AF_INET6: {
        if (length < socklen_t(sizeof(::sockaddr_in6))) return false;
        auto* host = reinterpret_cast<const ::sockaddr_in6*>(address);
        sockaddr_in6 in6{};
        in6.sin6_len = sizeof in6;
        in6.sin6_family = kFamilyInet6;
        in6.sin6_port = host->sin6_port;
        in6.sin6_flowinfo = host->sin6_flowinfo;
        std::memcpy(in6.sin6_addr, &host->sin6_addr, 16);
        in6.sin6_scope_id = host->sin6_scope_id;
        std::memcpy(out, &in6, sizeof in6);
        return true;
    }
    case AF_UNIX: {
        if (length < socklen_t(offsetof(::sockaddr_un, sun_path))) return false;
        auto* host = reinterpret_cast<const ::sockaddr_un*>(address);
        size_t n = strnlen(host->sun_path, std::min<size_t>(length - offsetof(::sockaddr_un, sun_path),
                                                            sizeof(sockaddr_un::sun_path) - 1));
        sockaddr_un un{};
        un.sun_len = uint8_t(2 + n);
        un.sun_family = kFamilyLocal;
        std::memcpy(un.sun_path, host->sun_path, n);
        std::memcpy(out, &un, sizeof un);
        return true;
    }
    default:
        return false;
    }
}

bool numericHostAddress(const std::string& text, sockaddr_storage* out) {
    if (!out || text.empty()) return false;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* result = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    bool ok = fromHost(result->ai_addr, result->ai_addrlen, out);
    freeaddrinfo(result);
    return ok;
}

sockaddr_dl linkAddress(uint16_t index, uint8_t type, const std::string& name) {
    sockaddr_dl dl{};
    dl.sdl_len = sizeof dl;
    dl.sdl_family = kFamilyLink;
    dl.sdl_index = index;
    dl.sdl_type = type;
    dl.sdl_nlen = uint8_t(std::min(name.size(), sizeof dl.sdl_data));
    std::memcpy(dl.sdl_data, name.data(), dl.sdl_nlen);
    return dl;
}

}  // namespace kestros::net::kernel
