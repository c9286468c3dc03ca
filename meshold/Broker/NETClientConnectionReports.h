#pragma once

// The client's reports about one of its connections, read once where they arrive: failed
// attempts (connect, name resolution), the connect report, parameter updates and the multipath
// downgrade. Socket addresses are in the device layout (length byte, family byte; IPv4 family 2
// and 16 bytes, IPv6 family 30 and 28 bytes). Also the small pure rules the report handlers use.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

// A device-layout socket address as the client sent it (only ever a valid one).
using NETSocketAddress = std::vector<uint8_t>;

// A datum holds a usable socket address when it is non-empty, its length byte fits the datum and
// an IPv4 or IPv6 address has its family's full size (so no read runs past the bytes sent).
bool NETSocketAddressIsValid(const void* bytes, size_t length);
// The valid socket address under key, or none.
std::optional<NETSocketAddress> NETSocketAddressFromMessage(const kestros::qpc::qpc_object_t& message,
                                                            const char* key);
uint8_t NETSocketAddressFamily(const NETSocketAddress& address);
// An IPv4-mapped or IPv4-compatible IPv6 address (not :: or ::1) as a 16-byte IPv4 address with
// the same port; true when it changed.
bool NETSocketAddressRemapToIPv4(NETSocketAddress& address);
bool NETSocketAddressIsIPv6LinkLocal(const NETSocketAddress& address);
// 1 for IPv4, 2 for IPv6, 0 for any other family.
int NETSocketAddressFamilyCode(const NETSocketAddress& address);

// The bucket of the connect-duration counter for an attempt of that many nanoseconds.
const char* NETConnectDurationBucket(uint64_t durationNanoseconds);

// Types 1, 2 and 3: a failed attempt.
struct NETFailureReport {
    int32_t error = 0;
    std::optional<NETSocketAddress> address;  // type 3; none when missing or invalid
    uint32_t ifindex = 0;
    uint64_t time = 0;                        // machine time at which the attempt began
    bool proxy = false;
    std::optional<std::string> hostname;
    std::optional<std::string> srvdomain;
    static NETFailureReport from(const kestros::qpc::qpc_object_t& message);
};

// Type 9: the attempt ended, connected or not.
struct NETConnectReport {
    bool connected = false;
    kestros::qpc::qpc_object_t connectedEndpoint;    // dictionary or null
    kestros::qpc::qpc_object_t connectedParameters;  // dictionary or null
    // Both or neither: one missing or invalid address drops the other too.
    std::optional<NETSocketAddress> localAddress;
    std::optional<NETSocketAddress> remoteAddress;
    bool remapped = false;  // an address was turned into its IPv4 form
    uint32_t ifindex = 0;
    bool fallbackWon = false;
    bool ifbound = false;
    bool mptcpCapable = false;
    uint64_t duration = 0;  // nanoseconds
    static NETConnectReport from(const kestros::qpc::qpc_object_t& message);
};

// Type 17: new endpoint and parameters, and the multipath flag.
struct NETUpdateReport {
    kestros::qpc::qpc_object_t networkEndpoint;  // dictionary or null
    kestros::qpc::qpc_object_t parameters;       // dictionary or null
    std::optional<bool> mptcpCapable;
    static NETUpdateReport from(const kestros::qpc::qpc_object_t& message);
};

// Type 31: multipath went down to plain TCP.
struct NETDegradedReport {
    std::optional<NETSocketAddress> localAddress;  // both or neither, never remapped
    std::optional<NETSocketAddress> remoteAddress;
    uint32_t ifindex = 0;
    static NETDegradedReport from(const kestros::qpc::qpc_object_t& message);
};
