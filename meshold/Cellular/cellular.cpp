#include "meshold/Cellular/cellular.h"

#include <net/if.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/telephony/FNKServerConnection.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using kestros::plist::Value;
namespace tel = kestros::telephony;

namespace {

struct cellular_waiter {
    cellular_waiter* next = nullptr;
    cellular_dial_completion_t* completion = nullptr;
    std::shared_ptr<kestros::dispatch::TimerSource> timeout;
};

}  // namespace

struct cellular_service {
    cellular_service* next = nullptr;
    cellular_waiter* waiters = nullptr;
    Value interfaceName;  // null: none
    Value serviceType;
    uint64_t lastChange = 0;
    bool available = false;
    bool active = false;
    uint8_t agentUUID[16] = {};
};

struct cellular_interface {
    cellular_interface* next = nullptr;
    cellular_waiter* waiters = nullptr;
    uint32_t ifIndex = 0;
    uint64_t lastChange = 0;
    Value name;
    int32_t context = 0;
    uint32_t changedServices = 0;
    bool active = false;
    bool available = false;
};

namespace {

struct cellular_state {
    bool supportedRead = false;
    bool supported = false;
    tel::FNKDataConnectionRef notification;
    tel::FNKDataConnectionRef sync;
    int readyToken = 0;
    bool roaming = false;
    bool transmitting = false;
    bool dataPlanActivateFailed = false;
    cellular_interface* interfaces = nullptr;
    cellular_service* services = nullptr;
};

cellular_state s;
cellular_neighbours_t sNeighbours;

// A data-status or availability dictionary from the telephony daemon, read once where it arrives.
// Values of the wrong type count as absent.
struct cellular_data_status {
    bool active = false;                       // kFNKRegistrationDataActive
    bool failed = false;                       // kFNKRegistrationDataActivateFailure non-zero
    std::optional<int64_t> context;            // kFNKRegistrationDataContextID
    std::optional<std::vector<Value>> services;  // the string elements of the services array

    static cellular_data_status from(const Value& info) {
        cellular_data_status d;
        d.active = info.getBool(tel::kFNKRegistrationDataActive).value_or(false);
        d.failed = info.getInt(tel::kFNKRegistrationDataActivateFailure).value_or(0) != 0;
        d.context = info.getInt(tel::kFNKRegistrationDataContextID);
        if (const Value* list = info.get(tel::kFNKRegistrationDataConnectionServices); list && list->isArray()) {
            d.services.emplace();
            for (const Value& e : list->elements()) {
                if (e.isString()) d.services->push_back(e);
            }
        }
        return d;
    }
};

const char* tf(bool b) { return b ? "true" : "false"; }

void report_change(const char* reason, int line) {
    if (sNeighbours.handleChange) sNeighbours.handleChange(reason, line);
}

void announce_agent(const cellular_service* service) {
    if (sNeighbours.handleAgentChange) sNeighbours.handleAgentChange(service->agentUUID);
}

uint32_t name_to_index(const char* name) {
    return sNeighbours.nameToIndex ? sNeighbours.nameToIndex(name) : ::if_nametoindex(name);
}

void random_uuid(uint8_t out[16]) {
    size_t got = 0;
    while (got < 16) {
        ssize_t n = ::getrandom(out + got, 16 - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    for (; got < 16; ++got) out[got] = static_cast<uint8_t>(std::rand());
    out[6] = static_cast<uint8_t>((out[6] & 0x0f) | 0x40);  // version 4
    out[8] = static_cast<uint8_t>((out[8] & 0x3f) | 0x80);
}

bool valid_utf8(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    while (*u) {
        int extra = *u < 0x80 ? 0 : (*u >> 5) == 0x6 ? 1 : (*u >> 4) == 0xe ? 2 : (*u >> 3) == 0x1e ? 3 : -1;
        if (extra < 0) return false;
        ++u;
        for (int i = 0; i < extra; ++i, ++u) {
            if ((*u & 0xc0) != 0x80) return false;
        }
    }
    return true;
}

// An interface name as the kernel takes it: fewer than IFNAMSIZ bytes.
bool copy_ifname(const Value& name, char (&buffer)[IFNAMSIZ]) {
    if (!name.isString()) return false;
    const std::string& text = name.stringValue();
    if (text.empty() || text.size() >= IFNAMSIZ || text.find('\0') != std::string::npos) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

tel::FNKDataConnectionRef cellular_get_connection();
void cellular_fnk_callback(const tel::FNKDataConnectionRef& connection, const std::string& name, const Value& info);
void cellular_fnk_is_back(int token);
void cellular_fnk_handle_service_availability_notification(const cellular_data_status& availability);
void cellular_fnk_handle_registration_status_changed();
void cellular_interface_list_build();

cellular_interface* cellular_interface_find_by_name(const Value& name) {
    if (!name.isString()) return nullptr;
    for (auto* i = s.interfaces; i; i = i->next) {
        if (i->name.stringValue() == name.stringValue()) return i;
    }
    return nullptr;
}

uint32_t cellular_interface_get_ifindex(cellular_interface* record) {
    if (record->ifIndex != 0) return record->ifIndex;
    char name[IFNAMSIZ];
    if (!copy_ifname(record->name, name)) {
        trelvo_log(TRELVO_LOG_ERR, "%s CFStringGetCString for %@ failed", __func__, &record->name);
        return 0;
    }
    uint32_t index = name_to_index(name);
    if (index == 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s if_nametoindex for %s failed", __func__, name);
        return 0;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s %s (%d) context=%d", __func__, name, static_cast<int>(index), record->context);
    record->ifIndex = index;
    return index;
}

void cellular_waiters_complete(cellular_waiter** list, cellular_service* service, cellular_interface* record,
                               bool failed) {
    bool available = false;
    bool active = false;
    uint32_t ifIndex = 0;
    if (service) {
        available = service->active;
        active = record && service->active && record->active;
    } else if (record) {
        active = record->active;
        available = record->active || record->available;
    }
    // A failure passes no interface.
    if (record && !failed) ifIndex = cellular_interface_get_ifindex(record);
    const bool done = failed || !available || active;
    if (!done) return;
    // Every waiter of the list is done with the same triple. Detach the whole list before calling
    // anyone, so that a completion that dials again queues onto a fresh list.
    cellular_waiter* w = *list;
    *list = nullptr;
    while (w) {
        cellular_waiter* next = w->next;
        if (w->timeout) w->timeout->cancel();
        if (*w->completion) (*w->completion)(active, available, ifIndex);
        delete w->completion;
        delete w;
        w = next;
    }
}

void cellular_interface_list_free() {
    cellular_interface* list = s.interfaces;
    s.interfaces = nullptr;
    while (list) {
        cellular_interface* next = list->next;
        cellular_waiters_complete(&list->waiters, nullptr, list, true);
        delete list;
        list = next;
    }
}

Value cellular_service_copy_interface_name_for_service_name(const Value& serviceType) {
    auto connection = cellular_get_connection();
    std::optional<std::string> name;
    tel::FNKStatus status = connection ? tel::_FNKServerConnectionCopyPacketContextInterfaceNameByServiceType(
                                             connection, serviceType.stringValue(), &name)
                                       : tel::FNKStatus{tel::kFNKErrorDomainPosix, 57};
    if (status.ok() && name && !name->empty()) {
        Value found(*name);
        if (auto* record = cellular_interface_find_by_name(found)) return record->name;
        return found;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s service %@ failed to map to interface", __func__, &serviceType);
    return Value();
}

cellular_service* cellular_service_lookup(const Value& serviceType) {
    if (!serviceType.isString()) return nullptr;
    for (auto* svc = s.services; svc; svc = svc->next) {
        if (svc->serviceType.stringValue() != serviceType.stringValue()) continue;
        if (svc->interfaceName.isNull()) {
            svc->interfaceName = cellular_service_copy_interface_name_for_service_name(serviceType);
            if (!svc->interfaceName.isNull()) {
                trelvo_log(TRELVO_LOG_DEBUG, "%s %@ service added interface mapping to %@", __func__,
                           &svc->serviceType, &svc->interfaceName);
            }
        }
        return svc;
    }
    auto* svc = new (std::nothrow) cellular_service();
    if (!svc) return nullptr;
    svc->serviceType = serviceType;
    svc->lastChange = trelvo_mach_time_now();
    svc->interfaceName = cellular_service_copy_interface_name_for_service_name(serviceType);
    random_uuid(svc->agentUUID);
    svc->next = s.services;
    s.services = svc;
    return svc;
}

cellular_service* cellular_service_lookup(const char* serviceType) {
    return cellular_service_lookup(Value(std::string(serviceType)));
}

void apply_service_change(cellular_service* svc, cellular_interface* record, bool active, bool failed,
                          const char* func, bool unmappedForm) {
    const char* reason = failed ? "activation failure" : "data status changed";
    const bool oldActive = svc->active;
    const bool oldAvailable = svc->available;
    const bool newAvailable = active ? true : oldAvailable;
    if (unmappedForm) {
        Value reasonText(std::string{reason});
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@: service %s (%@): active: %s->%s, available: %s->%s", func, &reasonText,
                   svc->serviceType.stringValue().c_str(), &svc->interfaceName, tf(oldActive), tf(active),
                   tf(oldAvailable), tf(newAvailable));
    } else {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s: service %@ (%@): active: %s->%s, available: %s->%s", func, reason,
                   &svc->serviceType, &svc->interfaceName, tf(oldActive), tf(active), tf(oldAvailable),
                   tf(newAvailable));
    }
    svc->lastChange = trelvo_mach_time_now();
    svc->active = active;
    svc->available = newAvailable;
    cellular_waiters_complete(&svc->waiters, svc, record, failed);
    announce_agent(svc);
}

void cellular_service_update_status(cellular_interface* record, bool active, bool failed,
                                    const cellular_data_status& status) {
    if (status.services) {
        for (const Value& element : *status.services) {
            cellular_service* svc = cellular_service_lookup(element);
            if (!svc) continue;
            if (record && !svc->interfaceName.isNull() &&
                svc->interfaceName.stringValue() != record->name.stringValue()) {
                svc->interfaceName = record->name;
            }
            if (svc->active != active || failed) apply_service_change(svc, record, active, failed, __func__, false);
            if (svc->serviceType.stringValue() == tel::kFNKDataConnectionServiceTypeInternet && svc->active) {
                s.dataPlanActivateFailed = false;
            }
        }
        return;
    }
    if (!failed) return;
    for (auto* svc = s.services; svc; svc = svc->next) {
        const bool matches = !record || svc->interfaceName.isNull() ||
                             svc->interfaceName.stringValue() == record->name.stringValue();
        if (matches) apply_service_change(svc, record, active, true, __func__, true);
    }
}

void cellular_interface_update_status(cellular_interface* record, const cellular_data_status& status) {
    const bool active = status.active;
    const bool failed = status.failed;
    if (active != record->active || (active && !record->available)) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s active %s->%s", __func__, record->name.stringValue().c_str(),
                   tf(record->active), tf(active));
        record->active = active;
        record->available = record->available || active;
        record->lastChange = trelvo_mach_time_now();
        cellular_waiters_complete(&record->waiters, nullptr, record, failed);
    }
    cellular_service_update_status(record, active, failed, status);
}

void cellular_interface_list_build() {
    trelvo_log(TRELVO_LOG_DEBUG, "%s Rebuilding the interface list.", __func__);
    auto connection = cellular_get_connection();
    cellular_interface_list_free();
    if (!connection) return;
    int32_t count = 0;
    tel::FNKStatus status = tel::_FNKServerConnectionGetPacketContextCount(connection, &count);
    if (!status.ok()) {
        trelvo_log(TRELVO_LOG_ERR, "%s _FNKServerConnectionGetPacketContextCount failed: %d.%d", __func__,
                   status.domain, status.error);
        return;
    }
    bool attached = false;
    status = tel::_FNKServerConnectionIsDataAttached(connection, &attached);
    if (!status.ok()) {
        trelvo_log(TRELVO_LOG_ERR, "%s _FNKServerConnectionIsDataAttached failed: %d.%d", __func__, status.domain,
                   status.error);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        std::optional<std::string> copied;
        status = tel::_FNKServerConnectionCopyPacketContextInterfaceName(connection, i, &copied);
        if (!status.ok()) {
            trelvo_log(TRELVO_LOG_ERR, "%s _FNKServerConnectionCopyPacketContextInterfaceName for %d failed: %d.%d",
                       __func__, i, status.domain, status.error);
            continue;
        }
        Value nameValue = copied ? Value(*copied) : Value();
        char name[IFNAMSIZ];
        if (!copy_ifname(nameValue, name)) {
            trelvo_log(TRELVO_LOG_ERR, "%s CFStringGetCString for %@ failed", __func__, &nameValue);
            continue;
        }
        uint32_t index = name_to_index(name);
        if (index == 0) trelvo_log(TRELVO_LOG_WARNING, "%s if_nametoindex for %s failed", __func__, name);
        auto* record = new (std::nothrow) cellular_interface();
        if (!record) {
            trelvo_log(TRELVO_LOG_ERR, "%s Failed to create interface for %s", __func__, name);
            continue;
        }
        record->ifIndex = index;
        record->context = i;
        record->name = nameValue;
        record->lastChange = trelvo_mach_time_now();
        record->next = s.interfaces;
        s.interfaces = record;
        Value dataStatus;
        if (tel::_FNKServerConnectionCopyDataStatus(connection, i, &dataStatus).ok() && dataStatus.isDictionary()) {
            cellular_interface_update_status(record, cellular_data_status::from(dataStatus));
        }
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s context=%d, active=%s, available=%s", __func__, name, i,
                   tf(record->active), tf(record->available));
    }
}

cellular_interface* cellular_interface_find_by_notificationInfo(const cellular_data_status& info) {
    if (!s.interfaces) {
        trelvo_log(TRELVO_LOG_ERR, "%s No interface list to handle notifications", __func__);
        return nullptr;
    }
    const auto& context = info.context;
    if (!context) return nullptr;
    for (auto* i = s.interfaces; i; i = i->next) {
        if (i->context == *context) return i;
    }
    return nullptr;
}

void cellular_fnk_handle_service_availability_notification(const cellular_data_status& availability) {
    if (!availability.services) return;
    const std::vector<Value>& list = *availability.services;
    for (auto* i = s.interfaces; i; i = i->next) i->changedServices = 0;
    for (const Value& element : list) cellular_service_lookup(element);
    auto offered = [&](const cellular_service* svc) {
        for (const Value& element : list) {
            if (element.stringValue() == svc->serviceType.stringValue()) return true;
        }
        return false;
    };
    bool changed = false;
    for (auto* svc = s.services; svc; svc = svc->next) {
        const bool available = svc->active || offered(svc);
        if (available == svc->available) continue;
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@: available: %s->%s, active: %s", __func__, &svc->serviceType,
                   tf(svc->available), tf(available), tf(svc->active));
        svc->available = available;
        svc->lastChange = trelvo_mach_time_now();
        cellular_interface* record = cellular_interface_find_by_name(svc->interfaceName);
        if (record) ++record->changedServices;
        cellular_waiters_complete(&svc->waiters, svc, record, false);
        announce_agent(svc);
        changed = true;
    }
    for (auto* i = s.interfaces; i; i = i->next) {
        const bool available = i->changedServices != 0 || i->active;
        if (available == i->available) continue;
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@: available: %s->%s, active: %s", __func__, &i->name, tf(i->available),
                   tf(available), tf(i->active));
        i->available = available;
        i->lastChange = trelvo_mach_time_now();
        cellular_waiters_complete(&i->waiters, nullptr, i, false);
        changed = true;
    }
    if (changed) report_change("cellular_fnk_handle_service_availability_notification", 504);
}

void cellular_fnk_handle_registration_status_changed() {
    auto connection = cellular_get_connection();
    if (!connection) return;
    bool home = false;  // left unset by the query: not at home
    tel::_FNKServerConnectionIsInHomeCountry(connection, &home);
    bool roaming = false;
    if (!home) {
        std::string status;
        roaming = tel::_FNKServerConnectionGetRegistrationStatus(connection, &status).ok() &&
                  status == tel::kFNKRegistrationStatusRegisteredRoaming;
    }
    if (roaming == s.roaming) return;
    s.roaming = roaming;
    report_change("cellular_fnk_handle_registration_status_changed", 386);
}

void cellular_fnk_callback(const tel::FNKDataConnectionRef&, const std::string& name, const Value& info) {
    Value nameValue(name);
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@:%@", __func__, &nameValue, &info);
    const cellular_data_status status = cellular_data_status::from(info);
    if (name == tel::kFNKRegistrationDataStatusChangedNotification) {
        if (auto* record = cellular_interface_find_by_notificationInfo(status)) {
            cellular_interface_update_status(record, status);
        } else {
            cellular_interface_list_build();
        }
        report_change("cellular_fnk_callback", 528);
    } else if (name == tel::kFNKRegistrationDataActivateFailedNotification) {
        cellular_interface* record = cellular_interface_find_by_notificationInfo(status);
        if (record) cellular_waiters_complete(&record->waiters, nullptr, record, true);
        cellular_service_update_status(record, false, true, status);
    } else if (name == tel::kFNKRegistrationCellularDataPlanActivateFailedNotification) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Data plan activate failed", __func__);
        s.dataPlanActivateFailed = true;
    } else if (name == tel::kFNKPowerRadioModuleOffErrorNotification) {
        for (auto* i = s.interfaces; i; i = i->next) cellular_waiters_complete(&i->waiters, nullptr, i, true);
        for (auto* svc = s.services; svc; svc = svc->next) {
            cellular_waiters_complete(&svc->waiters, svc, nullptr, true);
            announce_agent(svc);
        }
    } else if (name == tel::kFNKRegistrationStatusChangedNotification) {
        cellular_fnk_handle_registration_status_changed();
    } else if (name == tel::kFNKIndicatorRadioTransmitNotification) {
        const bool transmitting = info.getBool(tel::kFNKRadioTransmitUTBFStatus).value_or(false) ||
                                  info.getBool(tel::kFNKRadioTransmitDCHStatus).value_or(false);
        if (transmitting != s.transmitting) {
            s.transmitting = transmitting;
            report_change("cellular_radio_transmit_update_state", 405);
        }
    } else if (name == tel::kFNKDataServiceAvailabilityNotification) {
        cellular_fnk_handle_service_availability_notification(status);
    } else if (name == tel::kFNKRegistrationCustomerServiceProfileUpdateNotification) {
        if (sNeighbours.checkInterfaceSettings) sNeighbours.checkInterfaceSettings();
    }
    if (sNeighbours.interfaceManagerCellularChanged) sNeighbours.interfaceManagerCellularChanged();
}

void cellular_drop_connections() {
    tel::FNKServerConnectionInvalidate(s.notification);
    tel::FNKServerConnectionInvalidate(s.sync);
    s.notification.reset();
    s.sync.reset();
}

void cellular_free_services() {
    while (cellular_service* svc = s.services) {
        s.services = svc->next;
        cellular_waiters_complete(&svc->waiters, svc, nullptr, true);
        announce_agent(svc);
        delete svc;
    }
}

void cellular_fnk_is_back(int) {
    trelvo_log(TRELVO_LOG_DEBUG, "%s Telvane is back", __func__);
    cellular_drop_connections();
    cellular_interface_list_free();
    cellular_free_services();
}

bool cellular_read_supported() {
    if (!s.supportedRead) {
        s.supportedRead = true;
        auto answer = kestros::device::copyAnswer("HasBaseband");
        s.supported = answer && answer->isBool() && answer->boolValue();
    }
    return s.supported;
}

void register_daemon_ready() {
    const std::string name = tel::kFNKDaemonReadyNotification;
    bool ascii = name.size() <= 63;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        trelvo_log(TRELVO_LOG_WARNING, "%s Couldn't convert kFNKDaemonReadyNotification to cstring", __func__);
        return;
    }
    int token = 0;
    uint32_t status = kestros::notify::notify_register_dispatch(name.c_str(), &token, kestros::dispatch::Queue::main(),
                                                                cellular_fnk_is_back);
    if (status != kestros::notify::NOTIFY_STATUS_OK) {
        trelvo_log(TRELVO_LOG_WARNING, "%s Couldn't register for kFNKDaemonReadyNotification (\"%s\") notifications",
                   __func__, name.c_str());
        return;
    }
    s.readyToken = token;
}

tel::FNKDataConnectionRef cellular_get_connection() {
    if (!cellular_read_supported()) return nullptr;
    if (!s.notification) {
        s.notification = tel::_FNKServerConnectionCreateWithIdentifier("com.quillon.meshold.notifications",
                                                                       cellular_fnk_callback);
        if (!s.notification) return nullptr;
        if (s.readyToken == 0) register_daemon_ready();
        tel::_FNKServerConnectionSetTargetQueue(s.notification, kestros::dispatch::Queue::main());
        for (const char* name : {tel::kFNKRegistrationDataStatusChangedNotification,
                                 tel::kFNKRegistrationDataActivateFailedNotification,
                                 tel::kFNKPowerRadioModuleOffErrorNotification,
                                 tel::kFNKRegistrationStatusChangedNotification,
                                 tel::kFNKIndicatorRadioTransmitNotification,
                                 tel::kFNKRegistrationCellularDataPlanActivateFailedNotification,
                                 tel::kFNKDataServiceAvailabilityNotification,
                                 tel::kFNKRegistrationCustomerServiceProfileUpdateNotification}) {
            tel::_FNKServerConnectionRegisterForNotification(s.notification, name);
        }
        cellular_interface_list_build();
        if (auto sync = cellular_get_connection()) {
            Value availability;
            if (tel::_FNKServerConnectionGetDataServiceAvailability(sync, &availability).ok() &&
                availability.isDictionary()) {
                cellular_fnk_handle_service_availability_notification(cellular_data_status::from(availability));
            }
        }
        cellular_fnk_handle_registration_status_changed();
    }
    if (s.notification && !s.sync) {
        s.sync = tel::_FNKServerConnectionCreateWithIdentifier(
            "com.quillon.meshold.sync", [](const tel::FNKDataConnectionRef&, const std::string&, const Value&) {});
    }
    return s.sync;
}

// Fails a queued dial that nobody answered: unlinks the waiter from the list it sits on.
void cellular_waiter_timed_out(cellular_waiter* waiter) {
    auto unlink_from = [&](cellular_waiter** list) {
        for (cellular_waiter** p = list; *p; p = &(*p)->next) {
            if (*p == waiter) {
                *p = waiter->next;
                return true;
            }
        }
        return false;
    };
    const char* owner = nullptr;
    for (auto* svc = s.services; svc && !owner; svc = svc->next) {
        if (unlink_from(&svc->waiters)) owner = svc->serviceType.stringValue().c_str();
    }
    for (auto* i = s.interfaces; i && !owner; i = i->next) {
        if (unlink_from(&i->waiters)) owner = i->name.stringValue().c_str();
    }
    if (!owner) return;
    trelvo_log(TRELVO_LOG_WARNING, "%s dial on %s not answered within %lld s, failing it", __func__, owner,
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kCellularDialTimeout).count()));
    // This runs inside the timer's own handler: keep the timer alive until it returns.
    std::shared_ptr<kestros::dispatch::TimerSource> timer = waiter->timeout;
    timer->cancel();
    if (*waiter->completion) (*waiter->completion)(false, false, 0);
    delete waiter->completion;
    delete waiter;
}

bool cellular_service_add_waiter(cellular_waiter** list, const cellular_dial_completion_t& completion) {
    auto* waiter = new (std::nothrow) cellular_waiter();
    if (!waiter) return false;
    try {
        waiter->completion = new cellular_dial_completion_t(completion);
        waiter->timeout = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
    } catch (const std::bad_alloc&) {
        delete waiter->completion;
        delete waiter;
        return false;
    }
    waiter->timeout->setHandler([waiter] { cellular_waiter_timed_out(waiter); });
    waiter->timeout->setTimer(kCellularDialTimeout);
    waiter->timeout->resume();
    waiter->next = *list;
    *list = waiter;
    return true;
}

}  // namespace

cellular_service_t cellular_service_lookup_by_name(const char* serviceType) {
    if (!cellular_get_connection()) return nullptr;
    if (!serviceType) return cellular_service_lookup(tel::kFNKDataConnectionServiceTypeInternet);
    if (!valid_utf8(serviceType)) return nullptr;
    return cellular_service_lookup(serviceType);
}

cellular_interface_t cellular_service_get_state(cellular_service_t service) {
    if (!service) service = cellular_service_lookup_by_name(nullptr);
    if (!service || service->interfaceName.isNull()) return nullptr;
    return cellular_interface_find_by_name(service->interfaceName);
}

bool cellular_service_is_available(cellular_interface_t interface) { return interface && interface->available; }

bool cellular_service_is_active(cellular_interface_t interface) { return interface && interface->active; }

bool cellular_service_dial(cellular_service_t service, const cellular_dial_parameters_t& parameters,
                           cellular_dial_completion_t completion) {
    auto connection = cellular_get_connection();
    if (!service || !connection) return false;
    if (parameters.prohibitsCellular || parameters.passive) return false;
    cellular_interface* record = cellular_service_get_state(service);
    const uint32_t ifIndex = record ? cellular_interface_get_ifindex(record) : 0;
    const bool haveInterface = record != nullptr;
    const bool interfaceActive = record && service->active && record->active;
    if (parameters.trafficClass == kCellularTrafficClassBackgroundSystem && sNeighbours.opportunisticInterfaceInUse &&
        sNeighbours.opportunisticInterfaceInUse(ifIndex)) {
        return false;
    }
    if (haveInterface && (!service->available || interfaceActive)) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@ - connected, telling client to retry", __func__, &service->serviceType);
        if (completion) {
            const bool available = service->available;
            kestros::dispatch::Queue::main()->async(
                [completion, interfaceActive, available, ifIndex] { completion(interfaceActive, available, ifIndex); });
        }
        return true;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s bringing up unspec on %@", __func__, &service->serviceType);
    tel::FNKStatus status = tel::_FNKServerConnectionSetPacketProtocolActiveByServiceType(
        connection, service->serviceType.stringValue(), 0, true);
    if (!status.ok()) {
        trelvo_log(TRELVO_LOG_WARNING, "%s _FNKServerConnectionSetPacketContextActiveByServiceType for %@ failed: %d.%d",
                   __func__, &service->serviceType, status.domain, status.error);
        return false;
    }
    if (!completion) return true;
    return cellular_service_add_waiter(&service->waiters, completion);
}

bool cellular_is_roaming() { return cellular_get_connection() && s.roaming; }

bool cellular_radio_is_transmitting() { return cellular_get_connection() && s.transmitting; }

char* cellular_copy_description() {
    // Never opens the connection: after the telephony daemon restarts the text shows the empty state.
    const bool connected = s.sync != nullptr;
    char* text = nullptr;
    trelvo_append_format(&text, "-- Cellular --\n");
    trelvo_append_format(&text, "cellular: supported: %s, roaming: %s, provisioned: %s\n", tf(cellular_read_supported()),
                         tf(connected && s.roaming), tf(connected && !s.dataPlanActivateFailed));
    for (auto* i = s.interfaces; i; i = i->next) {
        trelvo_append_format(&text, "%@ (%d), context: %d, available: %s, active: %s, lastchange: %llu%s\n", &i->name,
                             static_cast<int>(i->ifIndex), i->context, tf(i->available), tf(i->active),
                             static_cast<unsigned long long>(i->lastChange), i->waiters ? ", clients waiting" : "");
        for (auto* svc = s.services; svc; svc = svc->next) {
            if (svc->interfaceName.isNull() || svc->interfaceName.stringValue() != i->name.stringValue()) continue;
            trelvo_append_format(&text, "\t%@\n\t\tavailable: %s, active: %s, lastchange: %llu%s\n", &svc->serviceType,
                                 tf(svc->available), tf(svc->active), static_cast<unsigned long long>(svc->lastChange),
                                 svc->waiters ? ", clients waiting" : "");
        }
    }
    for (auto* svc = s.services; svc; svc = svc->next) {
        if (s.interfaces && !svc->interfaceName.isNull()) continue;
        trelvo_append_format(&text, "\t%@: active: %s, available: %s, lastchange: %llu%s\n", &svc->serviceType,
                             tf(svc->active), tf(svc->available), static_cast<unsigned long long>(svc->lastChange),
                             svc->waiters ? ", clients waiting" : "");
    }
    return text;
}

void cellular_set_neighbours(const cellular_neighbours_t& neighbours) { sNeighbours = neighbours; }

const uint8_t* cellular_service_agent_uuid(cellular_service_t service) {
    return service ? service->agentUUID : nullptr;
}

uint32_t cellular_interface_index(cellular_interface_t interface) { return interface ? interface->ifIndex : 0; }

void cellular_reset_for_tests() {
    cellular_drop_connections();
    cellular_interface_list_free();
    cellular_free_services();
    if (s.readyToken > 0) kestros::notify::notify_cancel(s.readyToken);
    s = cellular_state();
    sNeighbours = cellular_neighbours_t();
}
