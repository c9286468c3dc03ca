#include "meshold/Util/trelvo_sockaddr.h"

#include <netinet/in.h>

#include <cstring>

bool trelvo_sockaddr_to_native(const void* deviceAddress, sockaddr_storage* native, socklen_t* nativeLength) {
    const auto* bytes = static_cast<const uint8_t*>(deviceAddress);
    if (!bytes || !native || !nativeLength) return false;
    memset(native, 0, sizeof *native);
    if (bytes[1] == TRELVO_AF_INET && bytes[0] >= sizeof(trelvo_sockaddr_in)) {
        trelvo_sockaddr_in in;
        memcpy(&in, bytes, sizeof in);
        auto* out = reinterpret_cast<sockaddr_in*>(native);
        out->sin_family = AF_INET;
        out->sin_port = in.sin_port;
        memcpy(&out->sin_addr, in.sin_addr, 4);
        *nativeLength = sizeof(sockaddr_in);
        return true;
    }
    if (bytes[1] == TRELVO_AF_INET6 && bytes[0] >= sizeof(trelvo_sockaddr_in6)) {
        trelvo_sockaddr_in6 in6;
        memcpy(&in6, bytes, sizeof in6);
        auto* out = reinterpret_cast<sockaddr_in6*>(native);
        out->sin6_family = AF_INET6;
        out->sin6_port = in6.sin6_port;
        out->sin6_flowinfo = in6.sin6_flowinfo;
        memcpy(&out->sin6_addr, in6.sin6_addr, 16);
        out->sin6_scope_id = in6.sin6_scope_id;
        *nativeLength = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

size_t trelvo_sockaddr_from_native(const sockaddr* native, void* buffer, size_t bufferSize) {
    if (!native || !buffer) return 0;
    if (native->sa_family == AF_INET) {
        if (bufferSize < sizeof(trelvo_sockaddr_in)) return 0;
        sockaddr_in in;
        memcpy(&in, native, sizeof in);
        trelvo_sockaddr_in out{};
        out.sin_len = sizeof out;
        out.sin_family = TRELVO_AF_INET;
        out.sin_port = in.sin_port;
        memcpy(out.sin_addr, &in.sin_addr, 4);
        memcpy(buffer, &out, sizeof out);
        return sizeof out;
    }
    if (native->sa_family == AF_INET6) {
        if (bufferSize < sizeof(trelvo_sockaddr_in6)) return 0;
        sockaddr_in6 in6;
        memcpy(&in6, native, sizeof in6);
        trelvo_sockaddr_in6 out{};
        out.sin6_len = sizeof out;
        out.sin6_family = TRELVO_AF_INET6;
        out.sin6_port = in6.sin6_port;
        out.sin6_flowinfo = in6.sin6_flowinfo;
        memcpy(out.sin6_addr, &in6.sin6_addr, 16);
        out.sin6_scope_id = in6.sin6_scope_id;
        memcpy(buffer, &out, sizeof out);
        return sizeof out;
    }
    return 0;
}
