#include "meshold/Broker/NETClientConnectionReports.h"

#include <cstring>

#include "kestros/net/PlatformAddress.h"

using namespace kestros::qpc;
namespace kernel = kestros::net::kernel;

// ---- socket addresses

bool NETSocketAddressIsValid(const void* bytes, size_t length) {
    if (!bytes || length < 2) return false;
    auto* b = static_cast<const uint8_t*>(bytes);
    if (b[0] > length) return false;
    // The length byte alone lets a short datum claim a family whose fields lie beyond it.
    switch (b[1]) {
    case kernel::kFamilyInet:
        return b[0] >= sizeof(kernel::sockaddr_in);
    case kernel::kFamilyInet6:
        return b[0] >= sizeof(kernel::sockaddr_in6);
    default:
        return b[0] >= 2;
    }
}

std::optional<NETSocketAddress> NETSocketAddressFromMessage(const qpc_object_t& message, const char* key) {
    auto value = qpc_dictionary_get_value_of_type(message, key, QPC_TYPE_DATA);
    if (!value) return std::nullopt;
    auto* bytes = static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(value));
    size_t length = qpc_data_get_length(value);
    if (!NETSocketAddressIsValid(bytes, length)) return std::nullopt;
    return NETSocketAddress(bytes, bytes + length);
}

uint8_t NETSocketAddressFamily(const NETSocketAddress& address) { return address.size() >= 2 ? address[1] : 0; }

int NETSocketAddressFamilyCode(const NETSocketAddress& address) {
    switch (NETSocketAddressFamily(address)) {
    case kernel::kFamilyInet:
        return 1;
    case kernel::kFamilyInet6:
        return 2;
    default:
        return 0;
    }
}

namespace {

const uint8_t* ipv6Bytes(const NETSocketAddress& address) {
    if (NETSocketAddressFamily(address) != kernel::kFamilyInet6 || address.size() < sizeof(kernel::sockaddr_in6))
        return nullptr;
    return address.data() + offsetof(kernel::sockaddr_in6, sin6_addr);
}

bool allZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

bool NETSocketAddressRemapToIPv4(NETSocketAddress& address) {
    const uint8_t* a = ipv6Bytes(address);
    if (!a || !allZero(a, 8)) return false;
    static constexpr uint8_t kMapped[4] = {0, 0, 0xff, 0xff};
    static constexpr uint8_t kLoopback[4] = {0, 0, 0, 1};
    bool mapped = std::memcmp(a + 8, kMapped, 4) == 0;
    bool compatible = allZero(a + 8, 4) && !allZero(a + 12, 4) && std::memcmp(a + 12, kLoopback, 4) != 0;
    if (!mapped && !compatible) return false;
    kernel::sockaddr_in v4{};
    v4.sin_len = sizeof(v4);
    v4.sin_family = kernel::kFamilyInet;
    std::memcpy(&v4.sin_port, address.data() + offsetof(kernel::sockaddr_in6, sin6_port), sizeof(v4.sin_port));
    std::memcpy(v4.sin_addr, a + 12, 4);
    auto* raw = reinterpret_cast<const uint8_t*>(&v4);
    address.assign(raw, raw + sizeof(v4));
    return true;
}

bool NETSocketAddressIsIPv6LinkLocal(const NETSocketAddress& address) {
    const uint8_t* a = ipv6Bytes(address);
    return a && a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
}

const char* NETConnectDurationBucket(uint64_t durationNanoseconds) {
    static constexpr struct {
        double seconds;
        const char* name;
    } kBuckets[] = {{1, "1s"}, {2, "2s"}, {3, "3s"}, {4, "4s"}, {5, "5s"}, {10, "10s"}, {20, "20s"}, {30, "30s"}};
    double seconds = double(durationNanoseconds) / 1'000'000'000.0;
    for (const auto& bucket : kBuckets)
        if (seconds <= bucket.seconds) return bucket.name;
    return "30plus";
}

// ---- reading the reports

namespace {

std::optional<std::string> stringValue(const qpc_object_t& message, const char* key) {
    auto value = qpc_dictionary_get_value_of_type(message, key, QPC_TYPE_STRING);
    if (!value) return std::nullopt;
    return std::string(qpc_string_get_string_ptr(value), qpc_string_get_length(value));
}

int64_t int64Value(const qpc_object_t& message, const char* key) {
    auto value = qpc_dictionary_get_value_of_type(message, key, QPC_TYPE_INT64);
    return value ? qpc_int64_get_value(value) : 0;
}

uint64_t uint64Value(const qpc_object_t& message, const char* key) {
    auto value = qpc_dictionary_get_value_of_type(message, key, QPC_TYPE_UINT64);
    return value ? qpc_uint64_get_value(value) : 0;
}

bool boolValue(const qpc_object_t& message, const char* key) {
    auto value = qpc_dictionary_get_value_of_type(message, key, QPC_TYPE_BOOL);
    return value && qpc_bool_get_value(value);
}

qpc_object_t dictionaryValue(const qpc_object_t& message, const char* key) {
    return qpc_dictionary_get_value_of_type(message, key, QPC_TYPE_DICTIONARY);
}

// An interface index travels as int64 and uses its low 32 bits.
uint32_t ifindexValue(const qpc_object_t& message) { return uint32_t(uint64_t(int64Value(message, "ifindex"))); }

void readAddressPair(const qpc_object_t& message, std::optional<NETSocketAddress>& local,
                     std::optional<NETSocketAddress>& remote) {
    local = NETSocketAddressFromMessage(message, "local addr");
    remote = NETSocketAddressFromMessage(message, "remote addr");
    if (!local || !remote) local.reset(), remote.reset();
}

}  // namespace

NETFailureReport NETFailureReport::from(const qpc_object_t& message) {
    NETFailureReport r;
    r.error = int32_t(int64Value(message, "error"));
    r.address = NETSocketAddressFromMessage(message, "address");
    r.ifindex = ifindexValue(message);
    r.time = uint64Value(message, "time");
    r.proxy = boolValue(message, "proxy");
    r.hostname = stringValue(message, "hostname");
    r.srvdomain = stringValue(message, "srvdomain");
    return r;
}

NETConnectReport NETConnectReport::from(const qpc_object_t& message) {
    NETConnectReport r;
    r.connected = boolValue(message, "connected");
    r.connectedEndpoint = dictionaryValue(message, "connected_endpoint");
    r.connectedParameters = dictionaryValue(message, "connected_parameters");
    readAddressPair(message, r.localAddress, r.remoteAddress);
    if (r.localAddress) {
        bool local = NETSocketAddressRemapToIPv4(*r.localAddress);
        bool remote = NETSocketAddressRemapToIPv4(*r.remoteAddress);
        r.remapped = local || remote;
    }
    r.ifindex = ifindexValue(message);
    r.fallbackWon = boolValue(message, "fallback_won");
    r.ifbound = boolValue(message, "ifbound");
    r.mptcpCapable = boolValue(message, "mptcp_capable");
    r.duration = uint64Value(message, "duration");
    return r;
}

NETUpdateReport NETUpdateReport::from(const qpc_object_t& message) {
    NETUpdateReport r;
    r.networkEndpoint = dictionaryValue(message, "network_endpoint");
    r.parameters = dictionaryValue(message, "parameters");
    if (auto value = qpc_dictionary_get_value_of_type(message, "mptcp_capable", QPC_TYPE_BOOL))
        r.mptcpCapable = qpc_bool_get_value(value);
    return r;
}

NETDegradedReport NETDegradedReport::from(const qpc_object_t& message) {
    NETDegradedReport r;
    readAddressPair(message, r.localAddress, r.remoteAddress);
    r.ifindex = ifindexValue(message);
    return r;
}
