#include "meshold/Broker/NETClientConnectionReports.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kestros/metrics/Metrics.h"
#include "kestros/net/AddressEndpoint.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/PlatformAddress.h"
#include "kestros/plist/Value.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETClientWatcher.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Broker/NETPandrel.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Cellular/NETCellularPolicyObserver.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Interfaces/mptcp_cache.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_description.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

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

bool sameEndpoint(const kestros::net::nw_endpoint_t& a, const kestros::net::nw_endpoint_t& b) {
    if (!a || !b) return !a && !b;
    auto da = kestros::net::nw_endpoint_copy_dictionary(a);
    auto db = kestros::net::nw_endpoint_copy_dictionary(b);
    return da && db && qpc_equal(da, db);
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

// ---- the connection's report handlers

namespace {

// The daemon-wide index of "lo0", looked up on the first connect report; 0 is looked up again.
uint32_t gLoopbackIndex = 0;

uint32_t loopbackIndex() {
    if (gLoopbackIndex == 0) gLoopbackIndex = interface_index_for_name("lo0");
    return gLoopbackIndex;
}

struct Age {
    unsigned long long seconds, milliseconds;
};
// The time from then to now, as whole seconds and the milliseconds past them.
Age ageOf(uint64_t then) {
    uint64_t ns = then == 0 ? 0 : trelvo_mach_time_difference_in_nanoseconds(then, trelvo_mach_time_now());
    return {ns / 1'000'000'000ull, (ns % 1'000'000'000ull) / 1'000'000ull};
}

void setAddress(const qpc_object_t& details, const char* key, const NETSocketAddress& address) {
    qpc_dictionary_set_data(details, key, address.data(), address.size());
}

qpc_object_t hostString(const std::optional<std::string>& name) {
    return name ? qpc_string_create(name->c_str()) : nullptr;
}

std::string textOf(char* text) {
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

}  // namespace

void NETClientConnection::respondToFailure(const qpc_object_t& request, uint64_t response, int64_t delay) {
    if (auto owner = client()) owner->respondToRequestResponseIfindexDelay(request, response, 0, delay);
}

qpc_object_t NETClientConnection::detailsForWriting() {
    auto d = details();
    if (!d) {
        d = qpc_dictionary_create();
        setDetails(d);
    }
    return d;
}

void NETClientConnection::handleConnectFail(const qpc_object_t& request) {
    auto report = NETFailureReport::from(request);
    if (report.error != 0) setLastAttemptError(report.error);
    // The address that failed is what a voluntary agent of the path may claim.
    setReportedAddress(report.address ? kestros::net::NWAddressEndpoint::endpointWithAddress(
                                            reinterpret_cast<const kestros::net::kernel::sockaddr*>(report.address->data()))
                                      : nullptr);
    if (!report.address) {
        respondToFailure(request, kResponseGiveUp, 0);
        return;
    }
    uint32_t routeIndex = route_get_ifindex(report.address->data(), report.ifindex, nullptr, nullptr);
    if (routeIndex != 0) {
        uint64_t generation = pvn_interface_nwi_flags(routeIndex, NETSocketAddressFamilyCode(*report.address));
        if (generation != 0) {
            if (trelvo_log_debug_enabled()) {
                Age attempt = ageOf(report.time), change = ageOf(generation);
                trelvo_log(TRELVO_LOG_DEBUG, "%s started %llu.%llus ago failed. Route last changed %llu.%llus ago",
                           __func__, attempt.seconds, attempt.milliseconds, change.seconds, change.milliseconds);
            }
            auto window = int64_t(meshold_fuzzy_window_remaining_nanoseconds(generation, report.time));
            if (window >= 0) {
                trelvo_log(TRELVO_LOG_DEBUG,
                           "%s route update (%llu) more recent than client attempt (%llu) - suggesting retry", __func__,
                           (unsigned long long)generation, (unsigned long long)report.time);
                respondToFailure(request, kResponseRetry, window);
                return;
            }
        }
        if (report.proxy) {
            auto endpoint = report.hostname ? kestros::net::nw_endpoint_create_host(report.hostname->c_str(), 0) : nullptr;
            if (startNetworkAgentsForEndpoint(endpoint, request, true, false)) return;
            if (!voluntaryAgentsMatchAddress()) {
                respondToFailure(request, kResponseGiveUp, 0);
                return;
            }
        }
    }
    if (startNetworkAgentsForMessage(request, true)) return;
    respondToFailure(request, kResponseGiveUp, 0);
}

void NETClientConnection::handleDNSFail(const std::optional<std::string>& name, const qpc_object_t& request) {
    auto report = NETFailureReport::from(request);
    if (report.error != 0) setLastAttemptError(report.error);
    if (!name) {
        respondToFailure(request, kResponseGiveUp, 0);
        return;
    }
    if (!pvn_dns_resolver_for_hostname(name->c_str(), report.ifindex)) {
        if (!startNetworkAgentsForMessage(request, false)) respondToFailure(request, kResponseGiveUp, 0);
        return;
    }
    uint64_t change = pvn_dns_configuration_change_time();
    auto window = int64_t(meshold_fuzzy_window_remaining_nanoseconds(change, report.time));
    if (trelvo_log_debug_enabled()) {
        Age attempt = ageOf(report.time), changed = ageOf(change);
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s started %llu.%llus ago failed. DNS last changed %llu.%llus ago", __func__,
                   name->c_str(), attempt.seconds, attempt.milliseconds, changed.seconds, changed.milliseconds);
    }
    if (window >= 0) {
        trelvo_log(TRELVO_LOG_DEBUG,
                   "%s dns update (%llu) more recent than client attempt (%llu) - suggesting retry in %llu nanos",
                   __func__, (unsigned long long)change, (unsigned long long)report.time, (unsigned long long)window);
        respondToFailure(request, kResponseRetry, window);
        return;
    }
    if (report.proxy) {
        auto endpoint = report.hostname ? kestros::net::nw_endpoint_create_host(report.hostname->c_str(), 0) : nullptr;
        if (startNetworkAgentsForEndpoint(endpoint, request, false, false)) return;
    }
    if (startNetworkAgentsForMessage(request, false)) return;
    respondToFailure(request, kResponseGiveUp, 0);
}

void NETClientConnection::handleDestinationFallback(const qpc_object_t& request) {
    auto type = qpc_dictionary_get_value_of_type(request, "fallback_type", QPC_TYPE_INT64);
    if (type && qpc_int64_get_value(type) == 2 && startNetworkAgentsForMessage(request, true)) return;
    respondToFailure(request, kResponseGiveUp, 0);
}

void NETClientConnection::handleConnectReport(const qpc_object_t& request) {
    auto owner = client();
    auto report = NETConnectReport::from(request);
    auto params = parameters();
    if (trelvo_log_debug_enabled()) {
        std::string parametersText = textOf(trelvo_copy_network_parameters_description(nullptr, 0, params));
        std::string reportText = textOf(trelvo_copy_connected_info_description(request));
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d connection %llu reporting:\nparameters: %s\nreport: %s", __func__,
                   name().c_str(), pid(), (unsigned long long)cid(), parametersText.c_str(), reportText.c_str());
    }
    if (ccTimer() || (params && params->powerNap)) cancelConditionalConnectionEvents();

    if (report.connected) {
        setLastAttemptError(0);
        setIsConnected(true);
        if (report.connectedEndpoint)
            setConnectedEndpoint(kestros::net::nw_endpoint_create_from_dictionary(report.connectedEndpoint));
        if (report.connectedParameters)
            setConnectedParameters(kestros::net::nw_parameters_create_from_dictionary(report.connectedParameters));
        countConnection(true, false);
    } else if (auto path = currentPath()) {
        int32_t status = kestros::net::nw_path_get_status(path);
        bool failedForCellular =
            (status == kestros::net::kPathStatusUnsatisfied &&
             kestros::net::nw_path_get_reason(path) == kestros::net::kPathReasonNoRoute &&
             pathHasUnsatisfiedCellularAgent(path)) ||
            (status == kestros::net::kPathStatusSatisfiable && pathHasUnsatisfiedCellularAgent(path));
        if (failedForCellular) {
            std::string bundle = effectiveBundleID();
            const auto& uuid = owner ? owner->uuid() : std::nullopt;
            NETCellularPolicyObserver::notifyObserversFailedPid(pid(), uuid ? uuid->bytes().data() : nullptr,
                                                                bundle.empty() ? nullptr : bundle.c_str());
        }
    }

    auto d = detailsForWriting();
    if (report.localAddress) {
        if (report.remapped)
            trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d connection %llu re-mapped addresses to: %N<-> %N", __func__,
                       name().c_str(), pid(), (unsigned long long)cid(), report.localAddress->data(),
                       report.remoteAddress->data());
        setAddress(d, "local addr", *report.localAddress);
        setAddress(d, "remote addr", *report.remoteAddress);
    }
    if (report.ifindex != 0) qpc_dictionary_set_int64(d, "ifindex", report.ifindex);
    if (report.fallbackWon) qpc_dictionary_set_bool(d, "fallback_won", true);
    if (report.ifbound) qpc_dictionary_set_bool(d, "ifbound", true);
    if (report.mptcpCapable) qpc_dictionary_set_bool(d, "mptcp_capable", true);

    uint32_t loopback = loopbackIndex();
    if (report.localAddress && loopback != 0 && report.ifindex == loopback) setIsLoopback(true);

    if (auto manager = NETInterfaceManager::sharedInterfaceManager()) {
        // State 1 is the persistent-interface guidance in force.
        auto primary = manager->primaryInterface();
        if (manager->persistentInterfaceGuidanceState() == kNETPersistentGuidanceNoGoodInterface && isConnected() &&
            report.ifindex != 0 && primary && primary->interfaceIndex() == report.ifindex) {
            if (meshold_settings_get_bool("meshold_no_rinzel_override")) {
                trelvo_log(TRELVO_LOG_WARNING, "%s Ignoring RINZEL override", __func__);
            } else {
                kestros::metrics::addValueForScalarKey("com.quillon.meshold.persistent_guidance.override", 1);
                manager->overridePersistentInterface();
            }
        }
    }

    if (report.localAddress) {
        recordConnectedSignatures(report.ifindex, *report.localAddress);
        if (NETSocketAddressIsIPv6LinkLocal(*report.localAddress)) setIsIPv6LinkLocal(true);
    }

    if (report.fallbackWon) handleFallbackWon();

    std::string counter = std::string("com.quillon.meshold.tcp.connect.") + (report.connected ? "success" : "fail") +
                          "." + NETConnectDurationBucket(report.duration);
    kestros::metrics::addValueForScalarKey(counter, 1);

    if (report.connected) {
        auto path = currentPath();
        if (path && path->multipathAllowed && !report.mptcpCapable)
            mptcp_host_report_failure(int32_t(report.ifindex), hostString(dnsName()));
        evaluate();
        if (auto job = onDemandJob()) {
            std::string label = params && params->launchOnDemandLabel ? *params->launchOnDemandLabel : "";
            trelvo_log(TRELVO_LOG_DEBUG, "%s client %s.%d voiding own on-demand job, label: %s", __func__,
                       name().c_str(), pid(), label.c_str());
            job->destroy();
            setOnDemandJob(nullptr);
        }
    }
    NETClientWatcher::notifyWatchersEvent(NETClientWatcher::kEventUpdated, *this);
}

void NETClientConnection::recordConnectedSignatures(uint32_t ifindex, const NETSocketAddress& localAddress) {
    auto d = detailsForWriting();
    qpc_dictionary_set_value(d, "connected_signature", pvn_copy_network_signature_for_address(ifindex, localAddress.data()));
    qpc_dictionary_set_value(d, "network_signature", networkSignatureForInterface(ifindex));
    setConnectReportTime(trelvo_mach_time_now());
}

void NETClientConnection::handleFallbackWon() {
    auto owner = client();
    auto params = parameters();
    if (isPandrel()) NETPandrel::pandrelFellbackToCellular();
    bool expected = (params && params->effectiveProcessUUID) || (owner && owner->bundle()) ||
                    isCellFallbackWhitelisted();
    if (!expected) {
        std::string text = textOf(trelvo_copy_network_parameters_description(nullptr, 0, params));
        kestros::plist::Value description(text);
        trelvo_log(TRELVO_LOG_ERR,
                   "%s Connection fell back to cellular unexpectedly. Please file a bug in Networking component! "
                   "%s.%d %llu: %@",
                   __func__, name().c_str(), pid(), (unsigned long long)eid(), &description);
    }
    // A reconnect or retry reports the fallback again; the connection is counted once, as its
    // destruction takes it off once.
    if (isCellularFallback()) return;
    setIsCellularFallback(true);
    if (owner) owner->setFallbackConnectionCount(owner->fallbackConnectionCount() + 1);
    countConnection(false, true);
    if (auto watcher = NETCellularFallbackWatcher::sharedWatcher()) {
        std::string bundle = effectiveBundleID();
        watcher->handleFallbackConnectionConnectedForBundleID(bundle.empty() ? nullptr : bundle.c_str(),
                                                              name().c_str());
    }
}

void NETClientConnection::handleUpdate(const qpc_object_t& request) {
    auto update = NETUpdateReport::from(request);
    auto oldParameters = parameters();
    auto oldEndpoint = networkEndpoint();
    // An update without parameters keeps the connection's own: filling in from nothing would drop
    // them, and with them every prohibition the client had set.
    if (update.parameters || !oldParameters) {
        filloutNetworkObjectsWithEndpointDictionary(update.networkEndpoint, update.parameters);
        setParameters(scrubParametersForEntitlements(parameters()));
    } else if (update.networkEndpoint) {
        filloutNetworkObjectsWithEndpointDictionary(update.networkEndpoint,
                                                    kestros::net::nw_parameters_copy_dictionary(oldParameters));
        setParameters(oldParameters);
    }
    // A synthesized address belongs to the destination it was made from: a new destination starts
    // the discovery over, and an answer still under way for the old one is not taken.
    if (update.networkEndpoint && !sameEndpoint(oldEndpoint, networkEndpoint())) {
        setZigmor46Started(false);
        ++zigmor46Attempt_;
        setDerivedEndpoint(nullptr);
    }
    auto oldDictionary = oldParameters ? kestros::net::nw_parameters_copy_dictionary(oldParameters) : nullptr;
    auto newDictionary = parameters() ? kestros::net::nw_parameters_copy_dictionary(parameters()) : nullptr;
    bool changed = oldDictionary && newDictionary && !qpc_equal(oldDictionary, newDictionary);
    if (update.mptcpCapable) {
        auto d = detailsForWriting();
        auto stored = qpc_dictionary_get_value_of_type(d, "mptcp_capable", QPC_TYPE_BOOL);
        if (!stored || qpc_bool_get_value(stored) != *update.mptcpCapable) {
            qpc_dictionary_set_bool(d, "mptcp_capable", *update.mptcpCapable);
            changed = true;
        }
    }
    if (trelvo_log_debug_enabled()) {
        std::string parametersText = textOf(trelvo_copy_network_parameters_description(nullptr, 0, parameters()));
        std::string detailsText = textOf(trelvo_copy_connected_info_description(details()));
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d connection %llu new info:\n\t%s\n\t%s", __func__, name().c_str(), pid(),
                   (unsigned long long)cid(), parametersText.c_str(), detailsText.c_str());
    }
    if (changed) evaluate();
}

void NETClientConnection::handleMPTCPToTCPFallback(const qpc_object_t& request) {
    auto report = NETDegradedReport::from(request);
    auto d = detailsForWriting();
    if (report.localAddress) {
        setAddress(d, "local addr", *report.localAddress);
        setAddress(d, "remote addr", *report.remoteAddress);
    }
    qpc_dictionary_set_int64(d, "ifindex", report.ifindex);
    qpc_dictionary_set_bool(d, "mptcp_capable", false);
    qpc_dictionary_set_bool(d, "ifbound", false);
    qpc_dictionary_set_bool(d, "fallback_won", false);
    setConnectReportTime(trelvo_mach_time_now());
    if (report.localAddress) {
        recordConnectedSignatures(report.ifindex, *report.localAddress);
    } else {
        qpc_dictionary_set_value(d, "connected_signature", nullptr);
        qpc_dictionary_set_value(d, "network_signature", nullptr);
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d MPTCP connection %llu degraded to TCP, new connected details: %N<->%N@%I",
               __func__, name().c_str(), pid(), (unsigned long long)cid(),
               report.localAddress ? report.localAddress->data() : nullptr,
               report.remoteAddress ? report.remoteAddress->data() : nullptr, report.ifindex);
    evaluate();
}

void NETClientConnection::handleMPTCPResuming(const qpc_object_t&) {
    setMptcpCellAttempted(false);
    trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d MPTCP connection %llu is resuming, re-evaluating", __func__, name().c_str(),
               pid(), (unsigned long long)cid());
    evaluate();
}

void NETClientConnection::handleMPTCPFailureReport(const qpc_object_t& request) {
    auto report = NETFailureReport::from(request);
    if (report.ifindex != 0) mptcp_host_report_failure(int32_t(report.ifindex), hostString(dnsName()));
}

void NETClientConnection::handleConnectionRetry(const qpc_object_t&) {
    if (trelvo_log_debug_enabled()) {
        kestros::plist::Value text(description());
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d requesting retry for %@", __func__, name().c_str(), pid(), &text);
    }
    setCurrentPath(nullptr);
    setConnectedPath(nullptr);
    setConnectedEndpoint(nullptr);
    setConnectedParameters(nullptr);
    setPreviousPathHash(0);
    setAttemptedAndFailed(false);
    evaluate();
}

void NETClientConnection::handleWatchNetworkEvents(const qpc_object_t&) {
    if (watchingNetworkEvents()) return;
    auto watcher = NETCellularFallbackWatcher::sharedWatcher();
    if (!watcher) return;
    watcher->registerFallbackWatcherHandler(std::static_pointer_cast<NETClientConnection>(shared_from_this()));
    setWatchingNetworkEvents(true);
}

void NETClientConnection::handleInterestingFallbackNetworkEvent(int32_t event) {
    auto owner = client();
    if (!owner || owner->isSuspended()) return;
    auto message = qpc_dictionary_create();
    if (!message) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_dictionary_create failed", __func__);
        return;
    }
    qpc_dictionary_set_uint64(message, "type", kMessageInterestingFallbackNetworkEvent);
    qpc_dictionary_set_uint64(message, "network_event_type", uint64_t(uint32_t(event)));
    sendMessage(message);
}

void NETClientConnection::handleMessageForPipenelFd(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) return;
    int fd = copyPipenelClientFD();
    if (fd != -1) {
        qpc_dictionary_set_fd(reply, "pipenel_fd", fd);
        ::close(fd);
    }
    sendMessage(reply);
}

void NETClientConnection::overrideConditions(const kestros::net::nw_path_t& path) const {
    if (!path || path->conditionalConnectionResult == 0) return;
    namespace net = kestros::net;
    net::nw_path_set_conditional_connection_result(path, 0);
    // Only the conditions give way: a path without an interface, with unreadable protected data
    // or with a failed relay stays refused.
    bool relayFailed = net::nw_endpoint_get_type(path->endpoint) == net::kEndpointTypeRelayService &&
                       path->pipenelStatus == 1;
    if (path->status != net::kPathStatusUnsatisfied || path->interfaceIndex == 0 || !path->protectionClassSatisfied ||
        relayFailed)
        return;
    path->status = net::kPathStatusSatisfied;
    path->satisfied = true;
    path->reasonCode = 0;
    net::nw_path_set_reason_description(path, nullptr);
}

// ---- callbacks of the other components

void NETClientConnection::handleProxyChange() { resetProxyLookup(true); }

void NETClientConnection::proxyLookupComplete(const std::shared_ptr<NETProxyLookup>&) { evaluate(); }

void NETClientConnection::briselGateChanged(const std::shared_ptr<NETBriselGate>&) { evaluate(); }

void NETClientConnection::handleNetworkQualityChange(NETQualityManager&) { evaluate(); }

void NETClientConnection::pipenelStateChanged(const std::shared_ptr<NETPipenelClient>& relayClient) {
    if (trelvo_log_debug_enabled()) {
        kestros::plist::Value connection(description());
        kestros::plist::Value relay(describePipenelOf(relayClient));
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@ pipenelStateChanged: %@", __func__, &connection, &relay);
    }
    evaluate();
}

// ---- seams

// Whether the connection library reports an unsatisfied cellular agent on the path (voluntary
// agents included).
bool NETClientConnection::pathHasUnsatisfiedCellularAgent(const kestros::net::nw_path_t& path) const {
    return kestros::net::nw_path_has_unsatisfied_cellular_agent(path, true);
}

