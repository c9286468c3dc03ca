#pragma once
// The network-registration API of the client service with the capability switches of the phone
// services, Wi-Fi calling and voice over LTE, the phone services' device list, data-rate limits
// and the civic address for emergency calls over Wi-Fi. Handlers run on the callback queue.
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

// Keys of a network entry, shared with the clients' telephony library.
inline constexpr const char* kFNKRegistrationNetworkName = "kFNKRegistrationNetworkName";
inline constexpr const char* kFNKRegistrationNetworkCode = "kFNKRegistrationNetworkCode";
inline constexpr const char* kFNKRegistrationRadioAccessTechnology = "kFNKRegistrationRadioAccessTechnology";
inline constexpr const char* kFNKRegistrationIStatus1 = "kFNKRegistrationIStatus1";
inline constexpr const char* kFNKRegistrationIStatus2 = "kFNKRegistrationIStatus2";
inline constexpr const char* kFNKRegistrationIMSTransportTypeWiFi = "kFNKRegistrationIMSTransportTypeWiFi";
inline constexpr const char* kFNKRegistrationIMSTransportTypeCellular = "kFNKRegistrationIMSTransportTypeCellular";
inline constexpr const char* kFNKRegistrationIMSContextWiFi = "kFNKRegistrationIMSContextWiFi";
inline constexpr const char* kFNKRegistrationIMSContextCellular = "kFNKRegistrationIMSContextCellular";

namespace registration_handlers {
using kestros::qpc::qpc_object_t;

inline constexpr uint32_t kRegistrationModel = 0x2000;
inline constexpr uint32_t kRegistrationInfoModel = 0x3000;
inline constexpr uint32_t kCallModel = 0x1000000;
inline constexpr uint32_t kSmsModel = 0x20000;

// The preferred RAT sent for a requested RAT and preferred RAT.
uint8_t normalisePreferredRat(uint8_t rat, uint8_t preferred);
// "%03d" in a country whose network codes have three digits, else "%02d".
std::string formatMnc(uint32_t mcc, uint32_t mnc);
bool needNetworkReselect();

void getPublicCellId(const qpc_object_t& request, qpc_object_t& reply);
void dataMode(const qpc_object_t& request, qpc_object_t& reply);
void updateRegisteredLocationStatus(const qpc_object_t& request);
void getProperty(const qpc_object_t& request, qpc_object_t& reply);
void getPublicSignalStrength(const qpc_object_t& request, qpc_object_t& reply);
void providerName(const qpc_object_t& request, qpc_object_t& reply);
void isoCountryCode(const qpc_object_t& request, qpc_object_t& reply);
void setProperty(const qpc_object_t& request);
void setPropertySync(const qpc_object_t& request, qpc_object_t& reply);
void fetchTimeFromNetwork(const qpc_object_t& request, qpc_object_t& reply);
void acceptAndIgnore(const qpc_object_t& request);
void fetchNetworkList(const qpc_object_t& request);
void addNotificationAssertion(const qpc_object_t& request, qpc_object_t& reply);
void copyInfo(const qpc_object_t& request, qpc_object_t& reply);
void copyBandInfo(const qpc_object_t& request, qpc_object_t& reply);
void getLTEWithCDRXState(const qpc_object_t& request, qpc_object_t& reply);
void setCivicInfoBasedOnCurrentLocation(const qpc_object_t& request);
void getE911State(const qpc_object_t& request, qpc_object_t& reply);
void getWifiE911State(const qpc_object_t& request, qpc_object_t& reply);
void phoneServicesGetDeviceList(const qpc_object_t& request, qpc_object_t& reply);
void phoneServicesGetDeviceInfo(const qpc_object_t& request, qpc_object_t& reply);
void phoneServicesAddDevice(const qpc_object_t& request);
void phoneServicesRemoveDevice(const qpc_object_t& request);
void phoneServicesEnableDevice(const qpc_object_t& request);
void phoneServicesDisableDevice(const qpc_object_t& request);
}  // namespace registration_handlers

void registerRegistrationRequestHandlers(TVNQpcServer& server);
