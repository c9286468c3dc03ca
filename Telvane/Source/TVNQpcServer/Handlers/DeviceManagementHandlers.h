#pragma once
// Device-management requests: OMA-DM exchange results, the managed cellular profile, the APNs
// the user configured, and the switches that disallow telephony features. Each change re-applies
// the APN settings and, where running connections are affected, tears the data contexts down.
#include <string>
#include <vector>

#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace devicemanagement {
using kestros::qpc::qpc_object_t;

inline constexpr int64_t kMachErrorInvalidName = 15;
inline constexpr int64_t kMachErrorInvalidArgument = 4;

void registerDeviceManagementRequestHandlers(TVNQpcServer& server);

void update(const qpc_object_t& request, qpc_object_t& reply);
void loadManagedCellularProfile(const qpc_object_t& request, qpc_object_t& reply);
void unloadManagedCellularProfile(const qpc_object_t& request, qpc_object_t& reply);
void getManagedCellularProfile(const qpc_object_t& request, qpc_object_t& reply);
void setUIConfiguredApns(const qpc_object_t& request, qpc_object_t& reply);
void getUIConfiguredApns(const qpc_object_t& request, qpc_object_t& reply);
void resetUIConfiguredApns(const qpc_object_t& request, qpc_object_t& reply);
void setDisallowTelephonyFeature(const qpc_object_t& request);
void getDisallowTelephonyFeature(const qpc_object_t& request, qpc_object_t& reply);

// The credentials before each ";" (text after the last one is not a credential).
std::vector<std::string> splitImsCredentials(const std::string& list);
}  // namespace devicemanagement
