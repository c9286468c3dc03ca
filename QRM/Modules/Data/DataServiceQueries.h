#pragma once
// Questions about the data service that the client service asks.
#include <optional>

#include "kestros/plist/Value.h"

// {"kFNKTEMSsupport": true} on an internal or carrier build with model bits 0x4020 whose carrier
// bundle folder holds "com.quillon.tems.plist"; nothing otherwise.
std::optional<kestros::plist::Value> isTEMSSupported();
// The active carrier bundle holds a "DeviceManagement" dictionary.
bool usingOMADM();
// ... and that dictionary holds "UseAPNValuesFromOMADM" = true.
bool useAPNValuesFromOMADM();
// The subscription's service provisioning is pending: on a device without its own baseband whose
// carrier bundle uses device management, the registration model with model bit 0x1000000 says
// the service is not provisioned.
bool isServiceProvisioningPending();
