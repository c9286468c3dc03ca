#pragma once
// Subscriber requests of the client service: SIM state and tray status, identities, home codes,
// retry counts, PIN and PUK entry, mobile-equipment and embedded-SIM information, the activity
// URL, and the EAP-SIM and UICC authentications whose results reach the requesting connection
// as events. PINs, PUKs, challenges and results are never logged.
#include <cstdint>
#include <vector>

#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace subscriber_handlers {

using kestros::qpc::qpc_object_t;

void getSimState(const qpc_object_t& request, qpc_object_t& reply);
void getSimTrayStatus(const qpc_object_t& request, qpc_object_t& reply);
void getMobileEquipmentInfo(const qpc_object_t& request, qpc_object_t& reply);
void getFirmwareUpdateData(const qpc_object_t& request, qpc_object_t& reply);
void getIdentityProperty(const qpc_object_t& request, qpc_object_t& reply);
void getPublicProperty(const qpc_object_t& request, qpc_object_t& reply);
void getProperty(const qpc_object_t& request, qpc_object_t& reply);
void pinUnlock(const qpc_object_t& request);
void pukUnlock(const qpc_object_t& request);
void activityUrl(const qpc_object_t& request);
void authenticate(const qpc_object_t& request, qpc_object_t& reply);
void uiccAuthenticationInfo(const qpc_object_t& request, qpc_object_t& reply);

// The EAP-SIM RAND buffer: the first 16 challenge bytes (fewer when shorter) and four zeros.
std::vector<uint8_t> makeEapSimRand(const std::vector<uint8_t>& challenge);

}  // namespace subscriber_handlers

void registerSubscriberRequestHandlers(TVNQpcServer& server);
