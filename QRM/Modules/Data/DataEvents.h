#pragma once
// The event-bus events the data service fires and follows.
#include <cstdint>
#include <ostream>
#include <vector>

#include "QRM/Modules/Data/DataTypes.h"
#include "Telvane/Source/Events/EventLogger.h"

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

namespace event::data {
inline EventLogger<DataQRMEvent> notifyClientsOfQRMEvent{"notifyClientsOfQRMEvent"};
// pdp id, error, connection mask, family
inline EventLogger<int32_t, int32_t, uint32_t, int32_t> pdpContextActivateError{"pdpContextActivateError"};
inline EventLogger<bool, std::vector<DataConnectionAvailability>> connectionAvailability{"connectionAvailability"};
inline EventLogger<> connectionConfigChanged{"connectionConfigChanged"};
// application type, link type, reason code
inline EventLogger<int32_t, int32_t, int32_t> iRatChange{"iRatChange"};
inline EventLogger<uint32_t, bool> TechPolicyChanged{"TechPolicyChanged"};
inline EventLogger<> pdpContextActiveCountChanged{"pdpContextActiveCountChanged"};
inline EventLogger<> pdpContextActiveCountChangediWLAN{"pdpContextActiveCountChangediWLAN"};
inline EventLogger<bool> otaActivationAssertionChanged{"otaActivationAssertionChanged"};
inline EventLogger<> hscdAssertionAdded{"hscdAssertionAdded"};
inline EventLogger<> hscdAssertionAllRemoved{"hscdAssertionAllRemoved"};
}  // namespace event::data

namespace event::data {
// cellular flag, Wi-Fi flag: where the IMS connection may run.
inline EventLogger<bool, bool> ImsFeatureChanged{"ImsFeatureChanged"};
inline EventLogger<> cellular_data_bundle_updated{"cellular_data_bundle_updated"};
}  // namespace event::data
