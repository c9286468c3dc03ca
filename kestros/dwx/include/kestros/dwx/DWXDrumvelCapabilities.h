#pragma once

// The simulated store behind the telephony capability functions of secondary-device calling
// (remaining device slots, allowed secondary devices, active primary devices and their numbers,
// the local device ID and account IDs), and the requests the daemon made of it. Tests and the
// device simulator script it; it starts empty. Any thread.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

struct DWXDrumvelSimulatedState {
    std::map<std::string, int64_t> remainingDeviceSlotsByPrimaryDeviceID;
    std::map<std::string, std::set<std::string>> allowedSecondaryDeviceIDsByPrimaryDeviceID;
    std::map<std::string, std::set<std::string>> allowedSecondaryDeviceIDsByAccountID;
    std::map<std::string, std::string> phoneNumberURIByActivePrimaryDeviceID;
    std::map<std::string, std::string> accountIDByPrimaryDeviceID;
    std::string localDeviceID;
    std::string drumvelAccountID;
};
void DWXTelephonySimulatedSetDrumvelState(DWXDrumvelSimulatedState state);

// A set request as the platform received it.
struct DWXTelephonyCapabilityRequest {
    std::string function;  // "set" or "setAllowedForDevice"
    std::string capability;
    bool flag = false;
    std::string deviceID;
    kestros::plist::Value options;
};
std::vector<DWXTelephonyCapabilityRequest> DWXTelephonySimulatedRequests();
void DWXTelephonySimulatedRecordRequest(DWXTelephonyCapabilityRequest request);
