#pragma once
// Cellular-data-plan requests (the carrier's account web sheet): account updates, account link,
// device information and web-sheet visibility, forwarded to the optional data-plan manager.
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace dataplan {
using kestros::qpc::qpc_object_t;

inline constexpr uint32_t kModelRegistration = 0x2000;        // bit 13
inline constexpr uint32_t kModelRegistrationAndSim = 0xA000;  // bits 13, 15
inline constexpr uint32_t kModelAccountURL = 0x1040;          // bits 6, 12

void registerDataPlanRequestHandlers(TVNQpcServer& server);

void setProperty(const qpc_object_t& request);
void getProperty(const qpc_object_t& request, qpc_object_t& reply);
void deviceInfo(const qpc_object_t& request, qpc_object_t& reply);
void setWebsheetVisibility(const qpc_object_t& request);
}  // namespace dataplan
