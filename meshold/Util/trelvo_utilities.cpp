#include "meshold/Util/trelvo_utilities.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"
#include "meshold/Util/siphash.h"
#include "meshold/Util/trelvo_log.h"
#include "kestros/net/PlatformAddress.h"

using namespace kestros::qpc;

namespace {

constexpr uint64_t kWallBit = uint64_t(1) << 63;

std::once_flag gResetOnce;
std::mutex gTimebaseMutex;
bool gTimebaseRead = false;
kestros::time::Timebase gTimebase;
int gMetricsTestingToken = kestros::notify::NOTIFY_TOKEN_INVALID;
std::mutex gKeyMutex;
bool gKeySet = false;
bool gKeyMissLogged = false;  // under gKeyMutex
uint8_t gServiceHashKey[16];

void registerReset() {
    std::call_once(gResetOnce, [] {
        kestros::registerSingletonReset([] {
            {
                std::lock_guard lock(gTimebaseMutex);
                gTimebaseRead = false;
            }
            gMetricsTestingToken = kestros::notify::NOTIFY_TOKEN_INVALID;
            std::lock_guard lock(gKeyMutex);
            gKeySet = false;
            gKeyMissLogged = false;
            memset(gServiceHashKey, 0, sizeof gServiceHashKey);
        });
    });
}

kestros::time::Timebase timebase() {
    registerReset();
    std::lock_guard lock(gTimebaseMutex);
    if (!gTimebaseRead) {
        gTimebase = kestros::time::timebase();
        gTimebaseRead = true;
    }
    return gTimebase;
}

}  // namespace

uint64_t trelvo_mach_time_now() {
    uint64_t now = kestros::time::ticks();
    return now == 0 ? 1 : now;
}

uint64_t trelvo_mach_time_difference_in_nanoseconds(uint64_t start, uint64_t end) {
    auto tb = timebase();
    if (tb.denom == 0) return 0;
    return (end - start) * tb.numer / tb.denom;
}

uint64_t trelvo_dispatch_walltime(int64_t nanosecondsSince1970) {
    return uint64_t(-nanosecondsSince1970) | kWallBit;
}

uint64_t trelvo_dispatch_walltime_now() { return trelvo_dispatch_walltime(kestros::time::wallNanoseconds()); }

bool trelvo_dispatch_times_are_in_order(uint64_t first, uint64_t second) {
    bool firstWall = first & kWallBit;
    bool secondWall = second & kWallBit;
    if (!firstWall && !secondWall) return first <= second;
    if (firstWall && secondWall) return first >= second;
    if (firstWall) {
        trelvo_log(TRELVO_LOG_ERR, "%s We cannot compare wall and mach clocks", "trelvo_dispatch_times_are_in_order");
        return true;
    }
    trelvo_log(TRELVO_LOG_ERR, "%s We cannot compare mach and wall clocks", "trelvo_dispatch_times_are_in_order");
    return false;
}

int64_t trelvo_dispatch_times_get_time_difference_in_nanoseconds(uint64_t first, uint64_t second) {
    if (!(first & kWallBit) || !(second & kWallBit)) {
        trelvo_log(TRELVO_LOG_ERR, "%s only accepts dispatch wall time",
                   "trelvo_dispatch_times_get_time_difference_in_nanoseconds");
        return 0;
    }
    return int64_t(first - second);
}

int64_t trelvo_dispatch_time_nanoseconds_from_now(uint64_t time) {
    uint64_t now = trelvo_dispatch_walltime_now();
    if (!(time & kWallBit)) {
        trelvo_log(TRELVO_LOG_ERR, "%s only accepts dispatch wall time",
                   "trelvo_dispatch_times_get_time_difference_in_nanoseconds");
        return 0;
    }
    return int64_t(now - time);
}

bool trelvo_is_cellular_fallback_enabled_in_metrics_testing_on_trelvo_queue() {
    using namespace kestros::notify;
    registerReset();
    if (gMetricsTestingToken == NOTIFY_TOKEN_INVALID) {
        int token = NOTIFY_TOKEN_INVALID;
        uint32_t status = notify_register_check(kCellularFallbackMetricsTestingNotification, &token);
        if (status != NOTIFY_STATUS_OK) {
            trelvo_log(TRELVO_LOG_ERR, "%s notify_register_check(%s) failed: %d",
                       "trelvo_is_cellular_fallback_enabled_in_metrics_testing_on_trelvo_queue",
                       kCellularFallbackMetricsTestingNotification, int(status));
            gMetricsTestingToken = NOTIFY_TOKEN_INVALID;
            return false;
        }
        gMetricsTestingToken = token;
    }
    uint64_t state = 0;
    uint32_t status = notify_get_state(gMetricsTestingToken, &state);
    if (status != NOTIFY_STATUS_OK) {
        trelvo_log(TRELVO_LOG_ERR, "%s notify_get_state for %s failed: %d",
                   "trelvo_is_cellular_fallback_enabled_in_metrics_testing_on_trelvo_queue",
                   kCellularFallbackMetricsTestingNotification, int(status));
        notify_cancel(gMetricsTestingToken);
        gMetricsTestingToken = NOTIFY_TOKEN_INVALID;
        return false;
    }
    return state != 0;
}

qpc_object_t trelvo_qpc_dictionary_get_value_of_type(const qpc_object_t& object, const char* key,
                                                     std::optional<qpc_type_t> type) {
    if (!object || !object->is(QPC_TYPE_DICTIONARY) || !key) return nullptr;
    qpc_object_t value = object->get(key);
    if (!value) return nullptr;
    if (!type || value->type() == *type) return value;
    return nullptr;
}

qpc_object_t trelvo_qpc_array_get_value_of_type(const qpc_object_t& object, size_t index,
                                                std::optional<qpc_type_t> type) {
    if (!object || !object->is(QPC_TYPE_ARRAY) || index >= object->count()) return nullptr;
    qpc_object_t value = object->at(index);
    if (!value) return nullptr;
    if (!type || value->type() == *type) return value;
    return nullptr;
}

bool trelvo_sockaddr_from_string(const char* text, void* buffer, size_t bufferSize) {
    if (!text || !buffer) return false;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &results) != 0 || !results) return false;
    bool copied = false;
    for (addrinfo* r = results; r; r = r->ai_next) {
        if (r->ai_family != AF_INET && r->ai_family != AF_INET6) continue;
        kestros::net::kernel::sockaddr_storage device;
        size_t length = kestros::net::kernel::fromHost(r->ai_addr, r->ai_addrlen, &device) ? device.ss_len : 0;
        if (length != 0 && length <= bufferSize) {
            memset(buffer, 0, bufferSize);
            memcpy(buffer, &device, length);
            copied = true;
        }
        break;
    }
    freeaddrinfo(results);
    // A text that parsed but did not fit leaves the caller with no address: that is no success.
    return copied;
}

int proxy_exception_parse_prefix(const char* pattern, void* addressOut, void* maskOut) {
    if (!pattern || !addressOut || !maskOut) return 0;
    bool seenDot = false, seenLetter = false, seenColon = false, seenDoubleColon = false;
    size_t i = 0;
    for (; pattern[i] && pattern[i] != '/'; ++i) {
        char c = pattern[i];
        if (c >= '0' && c <= '9') continue;
        if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            if (seenDot) return 0;
            seenLetter = true;
            continue;
        }
        if (c == '.') {
            if (seenLetter || seenColon || i == 0) return 0;
            seenDot = true;
            continue;
        }
        if (c == ':') {
            if (seenDot) return 0;
            if (i > 0 && pattern[i - 1] == ':') {
                if (seenDoubleColon) return 0;
                seenDoubleColon = true;
            }
            seenColon = true;
            continue;
        }
        return 0;
    }
    if (pattern[i] != '/') return 0;
    if (i == 0 || pattern[i - 1] == '.') return 0;
    if (pattern[i - 1] == ':' && !(i >= 2 && pattern[i - 2] == ':') && i >= 3) return 0;
    const char* after = pattern + i + 1;
    for (const char* p = after; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    memset(addressOut, 0, sizeof(kestros::net::kernel::sockaddr_in6));
    memset(maskOut, 0, sizeof(kestros::net::kernel::sockaddr_in6));
    long prefix = strtol(after, nullptr, 0);
    if (prefix < 1) return 0;
    std::string addressText(pattern, i);
    uint8_t* maskBytes = nullptr;
    if (!seenLetter && !seenColon) {
        if (prefix > 32) return 0;
        kestros::net::kernel::sockaddr_in address{};
        address.sin_len = sizeof address;
        address.sin_family = kestros::net::kernel::kFamilyInet;
        kestros::net::kernel::sockaddr_in mask = address;
        if (addressText.size() > 14) return 0;
        int dots = 0;
        for (char c : addressText) dots += c == '.';
        while (dots < 3 && addressText.size() + 2 <= 15) {
            addressText += ".0";
            ++dots;
        }
        if (inet_pton(AF_INET, addressText.c_str(), address.sin_addr) != 1) return 0;
        memcpy(addressOut, &address, sizeof address);
        memcpy(maskOut, &mask, sizeof mask);
        maskBytes = static_cast<uint8_t*>(maskOut) + offsetof(kestros::net::kernel::sockaddr_in, sin_addr);
    } else {
        if (prefix > 128) return 0;
        kestros::net::kernel::sockaddr_in6 address{};
        address.sin6_len = sizeof address;
        address.sin6_family = kestros::net::kernel::kFamilyInet6;
        kestros::net::kernel::sockaddr_in6 mask = address;
        if (addressText.size() > 38) return 0;
        int colons = 0;
        for (char c : addressText) colons += c == ':';
        if (colons < 7 && addressText.find("::") == std::string::npos) {
            if (addressText.size() > 36) return 0;
            addressText += "::";
        }
        if (inet_pton(AF_INET6, addressText.c_str(), address.sin6_addr) != 1) return 0;
        memcpy(addressOut, &address, sizeof address);
        memcpy(maskOut, &mask, sizeof mask);
        maskBytes = static_cast<uint8_t*>(maskOut) + offsetof(kestros::net::kernel::sockaddr_in6, sin6_addr);
    }
    static constexpr uint8_t kLastByte[8] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
    long whole = (prefix - 1) / 8;
    for (long b = 0; b < whole; ++b) maskBytes[b] = 0xFF;
    maskBytes[whole] = kLastByte[(prefix - 1) % 8];
    return 1;
}

size_t trelvo_dispatch_data_copy_bytes(const kestros::dispatch::Data* data, void* buffer, size_t length) {
    if (!data || !buffer) return 0;
    size_t copied = 0;
    for (size_t r = 0; r < data->regionCount() && copied < length; ++r) {
        auto region = data->region(r);
        size_t n = std::min(region.size(), length - copied);
        memcpy(static_cast<uint8_t*>(buffer) + copied, region.data(), n);
        copied += n;
    }
    return copied;
}

int trelvo_dispatch_data_to_iovec(const kestros::dispatch::Data* data, size_t offset, size_t length, iovec* vectors,
                                  int count) {
    if (length == 0 || !data || !vectors || count < 1) return 0;
    size_t size = data->size();
    if (offset > size || length > size - offset) return 0;
    size_t end = offset + length;
    int filled = 0;
    size_t regionStart = 0;
    for (size_t r = 0; r < data->regionCount() && regionStart < end; ++r) {
        auto region = data->region(r);
        size_t regionEnd = regionStart + region.size();
        if (regionEnd > offset && region.size() > 0) {
            if (filled == count) {
                trelvo_log(TRELVO_LOG_WARNING, "%s data (%zu bytes) couldn't get mapped to %d iovecs due to fragmentation",
                           "trelvo_dispatch_data_to_iovec", size, count);
                return 0;
            }
            size_t from = std::max(offset, regionStart);
            size_t to = std::min(end, regionEnd);
            vectors[filled].iov_base = const_cast<uint8_t*>(region.data() + (from - regionStart));
            vectors[filled].iov_len = to - from;
            ++filled;
        }
        regionStart = regionEnd;
    }
    return filled;
}

bool trelvo_stats_tcp_report_set_from_qpc(const qpc_object_t& value, trelvo_stats_tcp_report* report) {
    if (!value) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null qpc_report", "trelvo_stats_tcp_report_set_from_qpc");
        return false;
    }
    if (!value->is(QPC_TYPE_DATA)) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null qpc_report wrong type",
                             "trelvo_stats_tcp_report_set_from_qpc");
        return false;
    }
    if (!report) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null report", "trelvo_stats_tcp_report_set_from_qpc");
        return false;
    }
    const auto& bytes = value->dataValue();
    if (bytes.size() != kTrelvoStatsTcpReportSize) {
        trelvo_log(TRELVO_LOG_ERR, "%s mismatched lengths for trelvo_stats_tcp_report structure (%zu vs %zu)",
                   "trelvo_stats_tcp_report_set_from_qpc", bytes.size(), kTrelvoStatsTcpReportSize);
        return false;
    }
    memset(report, 0, sizeof *report);
    memcpy(report->bytes, bytes.data(), kTrelvoStatsTcpReportSize);
    return true;
}

bool meshold_host_matches_pattern(const qpc_object_t& hostObject, const qpc_object_t& patternObject) {
    if (!hostObject || !patternObject || !hostObject->is(QPC_TYPE_STRING) || !patternObject->is(QPC_TYPE_STRING))
        return false;
    const std::string& host = hostObject->stringValue();
    const std::string& pattern = patternObject->stringValue();
    if (!pattern.empty() && pattern.back() == '*') {
        std::string_view prefix(pattern.data(), pattern.size() - 1);
        return std::string_view(host).substr(0, prefix.size()) == prefix;
    }
    if (!pattern.empty() && pattern.front() == '*') {
        std::string_view rest = std::string_view(pattern).substr(1);
        if (host.size() + 1 == rest.size() && !rest.empty() && rest.front() == '.') rest.remove_prefix(1);
        return host.size() >= rest.size() && std::string_view(host).substr(host.size() - rest.size()) == rest;
    }
    return host == pattern;
}

void pipenel_set_service_hash_key(const uint8_t key[16]) {
    registerReset();
    std::lock_guard lock(gKeyMutex);
    memcpy(gServiceHashKey, key, sizeof gServiceHashKey);
    gKeySet = true;
    gKeyMissLogged = false;
}

void pipenel_clear_service_hash_key() {
    registerReset();
    std::lock_guard lock(gKeyMutex);
    memset(gServiceHashKey, 0, sizeof gServiceHashKey);
    gKeySet = false;
}

bool pipenel_service_hash_key_is_set() {
    std::lock_guard lock(gKeyMutex);
    return gKeySet;
}

bool pipenel_copy_service_hash_key(uint8_t key[16]) {
    std::lock_guard lock(gKeyMutex);
    if (!gKeySet) return false;
    memcpy(key, gServiceHashKey, sizeof gServiceHashKey);
    return true;
}

std::optional<uint64_t> pipenel_service_hash(const char* serviceName) {
    if (!serviceName) return std::nullopt;
    uint8_t key[16];
    if (!pipenel_copy_service_hash_key(key)) {
        bool first;
        {
            std::lock_guard lock(gKeyMutex);
            first = !gKeyMissLogged;
            gKeyMissLogged = true;
        }
        // Once per absence: the relay asks for every health ping.
        if (first)
            trelvo_log(TRELVO_LOG_ERR, "%s no relay service-hash key: the setting is missing", "pipenel_service_hash");
        return std::nullopt;
    }
    uint64_t hash = siphash_2_4(key, serviceName, strlen(serviceName));
    memset(key, 0, sizeof key);
    return hash;
}
