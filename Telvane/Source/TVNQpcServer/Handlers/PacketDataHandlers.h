#pragma once
// Packet-data requests of the client service: cellular-data properties, switching contexts and
// connections, per-context names, statistics and families, QoS and filters, and the client data
// assertions. Requests that change the data path need "spi"; reads are public.
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace packetdata {
using kestros::qpc::qpc_object_t;

// Radio-model masks the handlers gate on.
inline constexpr uint32_t kModelPacketData = 0x200;           // bit 9
inline constexpr uint32_t kModelRadio = 0x1000;               // bit 12
inline constexpr uint32_t kModelPacketDataRegistration = 0x2200;  // bits 9, 13
inline constexpr uint32_t kModelCellularDataSwitch = 0x3200;  // bits 9, 12, 13
inline constexpr uint32_t kModelTetheringEditing = 0x8020;    // bits 5, 15
inline constexpr uint32_t kNATTKeepAliveDefault = 110;
inline constexpr size_t kMaxDataStatusValues = 16;

void registerPacketDataRequestHandlers(TVNQpcServer& server);

void getProperty(const qpc_object_t& request, qpc_object_t& reply);
void vvmEventPush(const qpc_object_t& request);
void nimbrelAccountReset(const qpc_object_t& request);
void contextName(const qpc_object_t& request, qpc_object_t& reply);
void setActiveById(const qpc_object_t& request);
void getActiveById(const qpc_object_t& request, qpc_object_t& reply);
void setActiveByService(const qpc_object_t& request);
void getActiveByService(const qpc_object_t& request, qpc_object_t& reply);
void setProtocolActiveByInterface(const qpc_object_t& request);
void setProtocolActiveByService(const qpc_object_t& request);
void getDataServiceAvailability(const qpc_object_t& request, qpc_object_t& reply);
void dataServiceOverPublicInternet(const qpc_object_t& request, qpc_object_t& reply);
void nattKeepAliveOverCell(const qpc_object_t& request, qpc_object_t& reply);
void getInterfaceFamilyStatus(const qpc_object_t& request, qpc_object_t& reply);
void statisticsById(const qpc_object_t& request, qpc_object_t& reply);
void resetStatisticsById(const qpc_object_t& request);
void resetSettingsById(const qpc_object_t& request);
void setProperty(const qpc_object_t& request);
void qosRequest(const qpc_object_t& request, qpc_object_t& reply);
void createTetheringAssertion(const qpc_object_t& request, qpc_object_t& reply);
void createDormancySuspendAssertion(const qpc_object_t& request);
void createOTAActivationAssertion(const qpc_object_t& request, qpc_object_t& reply);
void createPDPAssertion(const qpc_object_t& request, qpc_object_t& reply);
void createVVMAssertion(const qpc_object_t& request, qpc_object_t& reply);
void canCreateVVMAssertion(const qpc_object_t& request, qpc_object_t& reply);
void createDataActivationPopupAssertion(const qpc_object_t& request, qpc_object_t& reply);
void qosRelease(const qpc_object_t& request);
void packetFilter(const qpc_object_t& request);
void dropIPPackets(const qpc_object_t& request);
void getDataStatus(const qpc_object_t& request, qpc_object_t& reply);
void copyAssertion(const qpc_object_t& request, qpc_object_t& reply);
void createHighSpeedCellularDataAssertion(const qpc_object_t& request, qpc_object_t& reply);
void createHighPriorityCellularDataAssertion(const qpc_object_t& request, qpc_object_t& reply);
void updateQualityOfService(const qpc_object_t& request);
}  // namespace packetdata
