#pragma once
// The call module's named events on the radio stack's event bus: a call starts or ends on a
// bearer, and the radio-stack notifications about calls.
#include <cstdint>
#include <ostream>
#include <vector>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "Telvane/Source/Events/EventLogger.h"

namespace event::call {

// Kinds of the radio stack's event table that the call module fires.
inline constexpr int32_t kCallStateChangeNotification = 1;
inline constexpr int32_t kCallDisconnectedCauseNotification = 3;
inline constexpr int32_t kCallControlError = 9;

struct QRMEvent {
    int32_t kind = 0;
    std::vector<int32_t> values;
};
inline std::ostream& operator<<(std::ostream& out, const QRMEvent& e) {
    out << "kind " << e.kind << " [";
    for (size_t i = 0; i < e.values.size(); ++i) out << (i ? "," : "") << e.values[i];
    return out << "]";
}

// Mode of the bearer and the call's PhoneNumberType.
inline EventLogger<callList::SignalingMode, int32_t> start{"start"};
inline EventLogger<callList::SignalingMode, int32_t> end{"end"};
inline EventLogger<QRMEvent> notifyClientsOfQRMEvent{"notifyClientsOfQRMEvent"};
// An emergency call over IMS connected for the first time (not on a resume).
inline EventLogger<> emergencyCallConnected{"emergencyCallConnected"};

}  // namespace event::call
