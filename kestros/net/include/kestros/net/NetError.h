#pragma once

#include <cstdint>

namespace kestros::net {

inline constexpr char kNetErrorDomain[] = "kestros.net";
enum NetError : int64_t {
    kNetErrorBadAddress = 1,  // a malformed socket address or missing argument
    kNetErrorUnavailable = 2,  // the simulated service is switched off
    kNetErrorUnknownName = 3,  // no such interface or route
};

}  // namespace kestros::net
