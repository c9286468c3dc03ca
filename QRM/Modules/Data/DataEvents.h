#pragma once
// The event-bus events the data service fires and follows.
#include <cstdint>
#include <ostream>
#include <vector>

#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Modules/Data/QRMPacketAddress.h"
#include "QRM/Source/Common/QRMRadioTypes.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "kestros/plist/Value.h"

// An internal radio-stack notification: its number and its values (at most 16 are used).
struct DataQRMEvent {
    int32_t number = 0;
    std::vector<int32_t> values;
};
inline std::ostream& operator<<(std::ostream& out, const DataQRMEvent& e) {
    out << e.number << " [";
    for (size_t i = 0; i < e.values.size(); ++i) out << (i ? ", " : "") << e.values[i];
    return out << "]";
}
inline std::ostream& operator<<(std::ostream& out, const std::vector<DataConnectionAvailability>& table) {
    for (size_t i = 0; i < table.size(); ++i) {
        out << (i ? " " : "") << getDataConnectionTypeLetter(static_cast<int32_t>(i)) << (table[i].available ? 't' : 'f');
    }
    return out;
}

namespace packet {
enum State : int32_t;  // the client context state (Telvane/Source/Events/PacketDataEvents.h)
}

// One observer of a context: the data mode it runs on and its connection mask.
struct DataModeConnectionMask {
    DataMode mode{};
    uint32_t mask = 0;
    bool operator==(const DataModeConnectionMask&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const std::vector<DataModeConnectionMask>& list) {
    out << "{";
    for (size_t i = 0; i < list.size(); ++i) out << (i ? "," : "") << static_cast<int32_t>(list[i].mode) << ":0x" << std::hex << list[i].mask << std::dec;
    return out << "}";
}

// Whether the radio link is dormant.
enum DormancyStatus : int32_t { kDormancyStatusUnknown = 0, kDormancyStatusDormant = 1, kDormancyStatusActive = 2 };
// A transmit-power limit in dB (the radio's values, passed through).
enum MaxTransmitPower_DB : int32_t;
// The address families of a context (the packet-data events' or the PDP manager's definition).
enum IPFamily : int32_t;
// The radio stack's error codes (Telvane/Source/Capabilities/QRMError.h).
enum QRMError : uint32_t;

namespace event::data {
// PDP index, client context state, connection mask, the observers' data modes and masks, the IMS
// service bits of the observers that carry the IMS connection.
inline EventLogger<int, packet::State, int, std::vector<DataModeConnectionMask>, uint64_t> pdpDataContextState{
    "pdpDataContextState"};
inline EventLogger<bool, int> pdpContextActivationStatusChanged{"pdpContextActivationStatusChanged"};
inline EventLogger<bool, DormancyStatus> dormancyStatus{"dormancyStatus"};
// Application id, connection mask.
inline EventLogger<int, int> ApplicationIDUpdate{"ApplicationIDUpdate"};
inline EventLogger<> dataServiceConfigRefreshed{"dataServiceConfigRefreshed"};
inline EventLogger<kestros::plist::Value> QoSEventReport{"QoSEventReport"};
inline EventLogger<RFBandType> RFBandTypeChanged{"RFBandTypeChanged"};
// Whether the attach APN changed, its name, its IPv4 and IPv6 addresses.
inline EventLogger<bool, const std::string&, const QRMPacketAddress&, const QRMPacketAddress&> attachApnChanged{
    "attachApnChanged"};
inline EventLogger<MaxTransmitPower_DB, MaxTransmitPowerLimitType> radioMaxTransmitPower{"radioMaxTransmitPower"};
inline EventLogger<DataQRMEvent> notifyClientsOfQRMEvent{"notifyClientsOfQRMEvent"};
// pdp id, error, connection mask, family
inline EventLogger<int32_t, QRMError, int32_t, IPFamily> pdpContextActivateError{"pdpContextActivateError"};
inline EventLogger<bool, std::vector<DataConnectionAvailability>> connectionAvailability{"connectionAvailability"};
inline EventLogger<> connectionConfigChanged{"connectionConfigChanged"};
// application type, link type, reason code
inline EventLogger<int32_t, int32_t, int32_t> iRatChange{"iRatChange"};
inline EventLogger<uint32_t, bool> TechPolicyChanged{"TechPolicyChanged"};
// The number of contexts still active: baseband, Wi-Fi.
inline EventLogger<int32_t> pdpContextActiveCountChanged{"pdpContextActiveCountChanged"};
inline EventLogger<int32_t> pdpContextActiveCountChangediWLAN{"pdpContextActiveCountChangediWLAN"};
inline EventLogger<bool> otaActivationAssertionChanged{"otaActivationAssertionChanged"};
inline EventLogger<> hscdAssertionAdded{"hscdAssertionAdded"};
inline EventLogger<> hscdAssertionAllRemoved{"hscdAssertionAllRemoved"};
}  // namespace event::data

namespace event::data {
// The IMS service masks over cellular and over Wi-Fi (0: none; observers that only ask whether
// IMS may run there read them as flags).
inline EventLogger<int32_t, int32_t> ImsFeatureChanged{"ImsFeatureChanged"};
inline EventLogger<> cellular_data_bundle_updated{"cellular_data_bundle_updated"};
}  // namespace event::data
