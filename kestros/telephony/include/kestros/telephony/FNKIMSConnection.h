#pragma once
// Keys of the IMS connection event the telephony daemon sends its clients, shared by both sides.
namespace kestros::telephony {

inline constexpr const char* kFNKIMSIsConnectionUp = "kFNKIMSIsConnectionUp";
inline constexpr const char* kFNKIMSConnectionType = "kFNKIMSConnectionType";
inline constexpr const char* kFNKIMSConnectionTypeWifi = "kFNKIMSConnectionTypeWifi";
inline constexpr const char* kFNKIMSConnectionTypeCellular = "kFNKIMSConnectionTypeCellular";
inline constexpr const char* kFNKIMSTransportType = "kFNKIMSTransportType";
inline constexpr const char* kFNKIMSTransportTypeWiFi = "kFNKIMSTransportTypeWiFi";
inline constexpr const char* kFNKIMSTransportTypeCellular = "kFNKIMSTransportTypeCellular";

}  // namespace kestros::telephony
