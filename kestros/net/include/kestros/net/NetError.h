#pragma once

#include <cstdint>

namespace kestros::net {

inline constexpr char kNetErrorDomain[] = "kestros.net";
// Errors of URL-loading sessions and their stream tasks (codes: 1 the host cannot be reached,
// 2 the connection was lost).
inline constexpr char kURLErrorDomain[] = "kestros.net.url";

enum NetError : int64_t {
    kNetErrorBadAddress = 1,  // a malformed socket address or missing argument
    kNetErrorUnavailable = 2,  // the simulated service is switched off
    kNetErrorUnknownName = 3,  // no such interface or route
};

}  // namespace kestros::net
