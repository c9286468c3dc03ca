#pragma once

// The call utilities' relay settings: whether calls may be relayed at all and to which paired
// devices, the caller identity outgoing relayed calls use, the transfer time-out and the display
// form of hard-pause digits. Kept in the framework's preference domain ("relayCallingEnabled",
// "outgoingRelayCallerID") and, per device, "relayCallingDisabledDeviceIDs" of
// "com.quillon.dialwick.relay".

#include <string>

bool DWXCallCapabilitiesIsRelayCallingEnabled();
bool DWXCallCapabilitiesIsRelayCallingEnabledForDeviceWithID(const std::string& deviceID);
void DWXCallCapabilitiesSetRelayCallingEnabled(bool enabled);
void DWXCallCapabilitiesSetRelayCallingEnabledForDeviceWithID(bool enabled, const std::string& deviceID);
std::string DWXCallCapabilitiesOutgoingRelayCallerID();
double DWXTransferTimeout();
// Digits behind a hard pause as a user reads them (pauses shown as ";").
std::string DWXHardPauseDigitsDisplayString(const std::string& digits);

// The incoming-call filter's answer for a call arriving through the relay (blocked callers and
// do-not-disturb), synchronously.
bool DWXICFInterfaceAllowCallForDestinationID(const std::string& destinationID, int service, bool isRelay);
