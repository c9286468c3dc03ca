#include "meshold/Cellular/NETCellularPolicyObserver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "meshold/Broker/NETClient.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros::qpc;

namespace {

// Layout of the kernel's network-policy event (little-endian words).
constexpr size_t kKernelHeaderSize = 24;
constexpr size_t kEventSize = 56;
constexpr uint32_t kVendorPlatform = 1;
constexpr uint32_t kClassNetwork = 1;
constexpr uint32_t kSubclassNetworkPolicy = 3;
constexpr uint32_t kCodeInterfaceDenied = 1;

// Created on first use and never released; weak so that an endpoint dropped by its client without
// destroy() still goes away.
struct ObserverSets {
    std::vector<std::weak_ptr<NETCellularPolicyObserver>> blocked;
    std::vector<std::weak_ptr<NETCellularPolicyObserver>> failed;
    bool kernelWatchStarted = false;
};

ObserverSets& sets() {
    static auto* s = new ObserverSets();
    return *s;
}

uint32_t word(const uint8_t* bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

std::vector<std::shared_ptr<NETCellularPolicyObserver>> live(std::vector<std::weak_ptr<NETCellularPolicyObserver>>& set) {
    std::erase_if(set, [](const auto& weak) { return weak.expired(); });
    std::vector<std::shared_ptr<NETCellularPolicyObserver>> out;
    for (const auto& weak : set)
        if (auto observer = weak.lock()) out.push_back(std::move(observer));
    return out;
}

void removeFrom(std::vector<std::weak_ptr<NETCellularPolicyObserver>>& set, const NETCellularPolicyObserver* observer) {
    std::erase_if(set, [&](const auto& weak) {
        auto s = weak.lock();
        return !s || s.get() == observer;
    });
}

void broadcast(const std::vector<std::shared_ptr<NETCellularPolicyObserver>>& observers, const qpc_object_t& message) {
    // Each observer stamps its own endpoint id into the message as it sends it; a copy each, so
    // that a message still queued for one observer does not take the next one's id.
    for (const auto& observer : observers) observer->sendMessage(qpc_copy(message));
}

}  // namespace

std::optional<NETNetworkPolicyEvent> NETNetworkPolicyEvent::from(const void* data, size_t length) {
    if (!data || length < kKernelHeaderSize) return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t total = word(bytes, 0);
    if (total < kEventSize || total > length) return std::nullopt;
    if (word(bytes, 4) != kVendorPlatform || word(bytes, 8) != kClassNetwork || word(bytes, 12) != kSubclassNetworkPolicy ||
        word(bytes, 20) != kCodeInterfaceDenied)
        return std::nullopt;
    NETNetworkPolicyEvent event;
    event.effectivePID = int32_t(word(bytes, 32));
    std::memcpy(event.effectiveUUID, bytes + 40, sizeof(event.effectiveUUID));
    return event;
}

std::shared_ptr<NETCellularPolicyObserver> NETCellularPolicyObserver::create(const std::shared_ptr<NETClient>& client,
                                                                             uint64_t endpointID) {
    return make(client, endpointID, false, "NETCellularPolicyObserver::initWithClient:endpointID:");
}

std::shared_ptr<NETCellularPolicyObserver> NETCellularPolicyObserver::createCellularFailedObserver(
    const std::shared_ptr<NETClient>& client, uint64_t endpointID) {
    return make(client, endpointID, true,
                "NETCellularPolicyObserver::initCellularFailedObserverWithClient:endpointID:");
}

std::shared_ptr<NETCellularPolicyObserver> NETCellularPolicyObserver::make(const std::shared_ptr<NETClient>& client,
                                                                           uint64_t endpointID, bool failedKind,
                                                                           const char* operation) {
    std::shared_ptr<NETCellularPolicyObserver> observer(new NETCellularPolicyObserver(failedKind));
    if (!observer->initWithClient(client, endpointID)) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s [super initWithClient:endpointID:] failed", operation);
        return nullptr;
    }
    if (!client->hasEntitlement(kObserveEntitlement)) {
        trelvo_log(TRELVO_LOG_ERR,
                   failedKind ? "%s client %s.%d missing entitlement to observe cellular failures"
                              : "%s client %s.%d missing entitlement to observe cellular blocked",
                   operation, client->name().c_str(), client->pid());
        return nullptr;
    }
    auto& s = sets();
    if (!failedKind && !s.kernelWatchStarted) {
        // Lasts for the life of the process.
        s.kernelWatchStarted = true;
        kernel_watcher_register_network_event_handler(
            kSubclassNetworkPolicy, [](size_t length, const uint8_t* bytes) { handleKernelEvent(length, bytes); });
    }
    (failedKind ? s.failed : s.blocked).push_back(observer);
    return observer;
}

void NETCellularPolicyObserver::destroy(bool clientRemoved) {
    removeFrom(sets().blocked, this);
    removeFrom(sets().failed, this);
    NETHelperEndpoint::destroy(clientRemoved);
}

std::string NETCellularPolicyObserver::description() const {
    auto owner = client();
    return trelvo_format("NETCellularPolicyObserver %d.%llu", owner ? owner->pid() : 0,
                         static_cast<unsigned long long>(eid()));
}

void NETCellularPolicyObserver::handleKernelEvent(size_t length, const void* bytes) {
    auto event = NETNetworkPolicyEvent::from(bytes, length);
    if (!event) return;
    notifyObserversBlockedPid(qpc_uint64_create(uint64_t(int64_t(event->effectivePID))),
                              qpc_uuid_create(event->effectiveUUID), nullptr);
}

void NETCellularPolicyObserver::notifyObserversBlockedPid(const qpc_object_t& pid, const qpc_object_t& uuid,
                                                          const qpc_object_t& bundle) {
    const auto observers = live(sets().blocked);
    if (observers.empty()) return;
    auto message = qpc_dictionary_create();
    qpc_dictionary_set_uint64(message, "type", kMessageCellularBlocked);
    if (pid) qpc_dictionary_set_value(message, "pid", pid);
    if (uuid) qpc_dictionary_set_value(message, "uuid", uuid);
    if (bundle) qpc_dictionary_set_value(message, "bundle", bundle);
    broadcast(observers, message);
}

void NETCellularPolicyObserver::notifyObserversFailedPid(int32_t pid, const uint8_t* uuid, const char* bundle) {
    if (meshold_settings_get_bool_with_default("tcp_connect_disable_cell_failed_notification", false)) return;
    const auto observers = live(sets().failed);
    if (observers.empty()) return;
    auto message = qpc_dictionary_create();
    qpc_dictionary_set_uint64(message, "type", kMessageCellularFailed);
    qpc_dictionary_set_uint64(message, "pid", uint64_t(int64_t(pid)));
    if (uuid) qpc_dictionary_set_uuid(message, "uuid", uuid);
    if (bundle) qpc_dictionary_set_string(message, "bundle", bundle);
    broadcast(observers, message);
}

void NETCellularPolicyObserver::resetForTesting() {
    auto& s = sets();
    s.blocked.clear();
    s.failed.clear();
    s.kernelWatchStarted = false;
}
