#pragma once
// The daemon's own named events beside the radio stack's (QRMGlobalEvents.h): those that the
// radio-stack bridges and the module framework need. One object per event, built before main.
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Controllers/WirelessTechnologyList.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Group.h"

namespace radio {
// Defined by the radio module; the event only carries it.
enum PowerChangeType : int32_t;
}  // namespace radio

namespace event::global {

inline EventLogger<> active{"active"};
inline EventLogger<> inactive{"inactive"};
inline EventLogger<radio::PowerChangeType> off{"off"};
inline EventLogger<> reset{"reset"};
inline EventLogger<> on{"on"};
inline EventLogger<> disabling{"disabling"};
inline EventLogger<> disabled{"disabled"};
inline EventLogger<> enterLowPower{"enterLowPower"};
inline EventLogger<> exitLowPower{"exitLowPower"};
inline EventLogger<> dumpState{"dumpState"};
inline EventLogger<> contextActivated{"contextActivated"};
inline EventLogger<> contextDeactivated{"contextDeactivated"};
inline EventLogger<> NewCallInECBM{"NewCallInECBM"};
inline EventLogger<bool> cellularDataStatusAvailable{"cellularDataStatusAvailable"};
inline EventLogger<> significantTimeChange{"significantTimeChange"};

// Technology switches: the firer passes the new set and a group of its own; every module keeps an
// entry in it until its part of the switch is done.
inline EventLogger<WirelessTechnologyList, kestros::dispatch::Group> switching{"switching"};
inline EventLogger<WirelessTechnologyList, kestros::dispatch::Group> switchComplete{"switchComplete"};

}  // namespace event::global
