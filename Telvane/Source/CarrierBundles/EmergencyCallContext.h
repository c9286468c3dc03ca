#pragma once
// The client event that tells the daemon's clients the emergency context changed: an emergency
// call's status, or entry into or exit from an emergency mode (callback mode or the IMS mode).
#include <cstdint>
#include <functional>
#include <optional>

#include "kestros/qpc/Api.h"

struct EmergencyCallContextRecord {
    // Mode change: 1 callback mode, anything else the IMS emergency mode; call status: the call type.
    int32_t type = 0;
    std::optional<bool> status;        // absent for a mode change
    std::optional<bool> callbackMode;  // absent for a call-status change
};

// The notification dictionary, or nothing when the record carries neither a status nor a mode.
std::optional<kestros::qpc::qpc_object_t> makeEmergencyCallContextQpc(const EmergencyCallContextRecord& record);

// How a client event leaves: the event number and its notification dictionary.
using EmergencyCallContextSender = std::function<void(int32_t event, const kestros::qpc::qpc_object_t& notification)>;

// Sends the dictionary to the clients as kFNKEventEmergencyCallContext, without an additional
// dictionary; nothing without one. The call controller passes its own client-event path; without
// a sender it goes straight to the client service.
void buildEmergencyCallStatusQpc(const EmergencyCallContextRecord& record, const EmergencyCallContextSender& send = {});
