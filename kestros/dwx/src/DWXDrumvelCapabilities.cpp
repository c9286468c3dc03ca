#include "kestros/dwx/DWXDrumvelCapabilities.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dwx/DWXCallCapabilities.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {
struct Store {
    std::mutex m;
    DWXDrumvelSimulatedState state;
    std::vector<DWXTelephonyCapabilityRequest> requests;
};
Store& store() {
    // Leaked: the capabilities queue may still ask while statics are destroyed at exit.
    static auto* s = [] {
        auto* created = new Store;
        kestros::registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->state = {};
            created->requests.clear();
        });
        return created;
    }();
    return *s;
}

Value setMap(const std::map<std::string, std::set<std::string>>& m) {
    Dictionary d;
    for (const auto& [k, ids] : m) {
        std::vector<Value> list;
        for (const auto& id : ids) list.emplace_back(id);
        d.set(k, Value::array(std::move(list)));
    }
    return d.freeze();
}
}  // namespace

void DWXTelephonySimulatedSetDrumvelState(DWXDrumvelSimulatedState state) {
    std::lock_guard l(store().m);
    store().state = std::move(state);
}

std::vector<DWXTelephonyCapabilityRequest> DWXTelephonySimulatedRequests() {
    std::lock_guard l(store().m);
    return store().requests;
}

void DWXTelephonySimulatedRecordRequest(DWXTelephonyCapabilityRequest request) {
    std::lock_guard l(store().m);
    store().requests.push_back(std::move(request));
}

void DWXTelephonyCapabilitySetAllowedForDevice(const std::string& capability, bool allowed,
                                               const std::string& secondaryDeviceID) {
    DWXTelephonySimulatedRecordRequest({"setAllowedForDevice", capability, allowed, secondaryDeviceID, Value()});
}

Value DWXTelephonyCapabilityRemainingDeviceSlotsForPrimaryDeviceIDs(const std::string&) {
    std::lock_guard l(store().m);
    Dictionary d;
    for (const auto& [k, v] : store().state.remainingDeviceSlotsByPrimaryDeviceID) d.set(k, v);
    return d.freeze();
}

Value DWXTelephonyCapabilityPrimaryDeviceIDToAllowedSecondaryDeviceIDsMap(const std::string&) {
    std::lock_guard l(store().m);
    return setMap(store().state.allowedSecondaryDeviceIDsByPrimaryDeviceID);
}

Value DWXTelephonyCapabilityAccountIDToAllowedSecondaryDeviceIDsMap(const std::string&) {
    std::lock_guard l(store().m);
    return setMap(store().state.allowedSecondaryDeviceIDsByAccountID);
}

Value DWXTelephonyCapabilityActivePrimaryDeviceIDToPhoneNumberURIMap(const std::string&) {
    std::lock_guard l(store().m);
    Dictionary d;
    for (const auto& [k, v] : store().state.phoneNumberURIByActivePrimaryDeviceID) d.set(k, v);
    return d.freeze();
}

std::string DWXTelephonyGetCurrentLKSDeviceID(const std::string&) {
    std::lock_guard l(store().m);
    return store().state.localDeviceID;
}

std::string DWXTelephonyCapabilityAccountIDForPrimaryDeviceID(const std::string&, const std::string& primaryDeviceID) {
    std::lock_guard l(store().m);
    auto it = store().state.accountIDByPrimaryDeviceID.find(primaryDeviceID);
    return it == store().state.accountIDByPrimaryDeviceID.end() ? std::string() : it->second;
}

std::string DWXDrumvelAccountID() {
    std::lock_guard l(store().m);
    return store().state.drumvelAccountID;
}
