/*
 * Declares shared event objects through which radio-stack code can announce registration, data,
 * provisioning and emergency changes without calling the interested code directly. The template
 * arguments of an event are its payload, in order, so changing them changes the variable's type
 * and has to be carried through wherever the event is used. Each constructor string repeats its
 * variable's name, and a rename has to touch both to keep them alike.
 */
#pragma once
// The radio stack's process-wide named events. Inline variables: constructed once before main
// however many units include this header, destroyed at exit in reverse order.
#include <cstdint>
#include <utility>
#include <vector>

#include "QRM/Source/Common/QRMRadioTypes.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/plist/Value.h"

namespace event::global {

inline EventLogger<bool> serviceProvisioned{"serviceProvisioned"};
inline EventLogger<> OtaspCommitted{"OtaspCommitted"};
inline EventLogger<bool> omadmComplete{"omadmComplete"};
// The payload is a bare pointer: it carries neither length nor ownership, so a handler that needs
// the text later has to take its own copy.
inline EventLogger<const char*> resetRequest{"resetRequest"};
inline EventLogger<int> seviceProvisioningState{"seviceProvisioningState"};
inline EventLogger<bool> simRemoved{"simRemoved"};
inline EventLogger<bool> otaActivationAssertionChanged{"otaActivationAssertionChanged"};
inline EventLogger<> emergencyNumbersAvailable{"emergencyNumbersAvailable"};
inline EventLogger<> emergencyCallbackModeError{"emergencyCallbackModeError"};
inline EventLogger<bool> emergencyCallbackModeChanged{"emergencyCallbackModeChanged"};
inline EventLogger<WirelessTechnology> registered{"registered"};
inline EventLogger<> notRegistered{"notRegistered"};
// Both values are plain bools, so only their position tells them apart; swapping them where the
// event is fired still compiles.
inline EventLogger<bool, bool> cspsAttachStatus{"cspsAttachStatus"};
inline EventLogger<> dataAttached{"dataAttached"};
// The data service's configuration changed (its Wi-Fi data path set up other settings).
inline EventLogger<> dataServiceConfigRefreshed{"dataServiceConfigRefreshed"};
inline EventLogger<> dataNotAttached{"dataNotAttached"};
// Two values of one type: the compiler cannot catch a fire site and a handler that disagree about
// their order.
inline EventLogger<DataMode, DataMode> dataModeChanged{"dataModeChanged"};
inline EventLogger<RadioAccessTechnology> RATChanged{"RATChanged"};
inline EventLogger<const WirelessTechnologyList&> wirelessTechnologyChanged{"wirelessTechnologyChanged"};
inline EventLogger<const MCCAndMNC&, RadioAccessTechnology, bool> newServingNetwork{"newServingNetwork"};
inline EventLogger<RadioAccessTechnology, DataMode> cellChanged{"cellChanged"};
inline EventLogger<const NetworkInstance&, const std::vector<RegisteredNetworkInfoChange>&, const RegisteredNetworkInfo&> registeredNetworkInfo{"registeredNetworkInfo"};
inline EventLogger<> networkListFetchComplete{"networkListFetchComplete"};
inline EventLogger<const LinkQuality&> linkQualityUpdate{"linkQualityUpdate"};
inline EventLogger<bool> brickModeChanged{"brickModeChanged"};
inline EventLogger<bool> setLTEEnabled{"setLTEEnabled"};
inline EventLogger<bool> setLTEToProvisioning{"setLTEToProvisioning"};
inline EventLogger<bool> lteEnablePrefChanged{"lteEnablePrefChanged"};
inline EventLogger<> hscdAssertionAdded{"hscdAssertionAdded"};
inline EventLogger<> hscdAssertionAllRemoved{"hscdAssertionAllRemoved"};
inline EventLogger<bool> pivantMode{"pivantMode"};
inline EventLogger<std::vector<DataMode>, uint64_t, int32_t> agentPrefUpdate{"agentPrefUpdate"};
// The payload is a property-list value whose type is known only at run time, so a handler checks
// the type before it reads a string or number from it.
inline EventLogger<kestros::plist::Value> fetchFrequency{"fetchFrequency"};
inline EventLogger<> fetchBorder{"fetchBorder"};
inline EventLogger<int, MaxTransmitPowerLimitType> radioMaxTxPower{"radioMaxTxPower"};
inline EventLogger<> E911StateReady{"E911StateReady"};
inline EventLogger<bool> E911StateEnter{"E911StateEnter"};
// Leaving is split over this event and E911StateExitCompleted. Neither has a payload, so a handler
// that needs the flag passed with E911StateEnter has to remember it.
inline EventLogger<> E911StateExit{"E911StateExit"};
inline EventLogger<> E911StateExitCompleted{"E911StateExitCompleted"};
inline EventLogger<> attemptedE911ExitOnImsDisabling{"attemptedE911ExitOnImsDisabling"};
inline EventLogger<> CSCallDuringE911State{"CSCallDuringE911State"};
inline EventLogger<bool, bool> E911ReadyToDial{"E911ReadyToDial"};
inline EventLogger<> dropIMSPackets{"dropIMSPackets"};
// Each pair is one argument, so a handler takes two parameters, not four, and tells the halves
// apart by first and second alone.
inline EventLogger<const std::pair<bool, bool>&, const std::pair<DataMode, DataMode>&> inHomeCountryUpdate{"inHomeCountryUpdate"};
inline EventLogger<bool> inHomeCountry{"inHomeCountry"};
inline EventLogger<RoamingResult> isRoamingUpdate{"isRoamingUpdate"};
inline EventLogger<bool> internalDataRoamingPrefChanged{"internalDataRoamingPrefChanged"};
inline EventLogger<bool> imsVoiceSupportOnLTEChanged{"imsVoiceSupportOnLTEChanged"};
inline EventLogger<uint32_t> T3402TimerChanged{"T3402TimerChanged"};
inline EventLogger<> subscriptionChanged{"subscriptionChanged"};
inline EventLogger<> ProceedWithSubscriptionChange{"ProceedWithSubscriptionChange"};
inline EventLogger<uint8_t, RadioAccessTechnology, bool, bool> networkRejectPS{"networkRejectPS"};

}  // namespace event::global
