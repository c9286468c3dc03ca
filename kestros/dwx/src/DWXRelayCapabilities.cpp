/*
 * Reads and writes the relay calling switches in preferences and offers small helpers for dialing
 * and call filtering. The general switch and the per-device list are stored apart, and neither
 * query consults the other, so a caller that needs both must ask both. The setters synchronize
 * their domain right after writing.
 */
#include "kestros/dwx/DWXRelayCapabilities.h"

#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/IncomingCallFilter.h"
#include "kestros/prefs/Preferences.h"

namespace prefs = kestros::prefs;
using kestros::plist::Value;

namespace {
constexpr const char* kDisabledDevices = "relayCallingDisabledDeviceIDs";
// A domain of its own: the framework domain is read from every thread that logs.
constexpr const char* kRelayDomain = "com.quillon.dialwick.relay";
}

bool DWXCallCapabilitiesIsRelayCallingEnabled() {
    bool exists = false;
    bool on = prefs::getAppBooleanValue("relayCallingEnabled", DWXBundleIdentifierDialwickFramework, &exists);
    // A switch that was not found counts as on; only a stored false turns relay calling off.
    return !exists || on;
}

// The stored list names the disabled devices, so a missing or malformed list means enabled. An
// empty ID is refused before the list is read.
bool DWXCallCapabilitiesIsRelayCallingEnabledForDeviceWithID(const std::string& deviceID) {
    if (deviceID.empty()) return false;
    auto v = prefs::copyAppValue(kDisabledDevices, kRelayDomain);
    if (!v || !v->isArray()) return true;
    for (const auto& e : v->elements())
        if (e.isString() && e.stringValue() == deviceID) return false;
    return true;
}

void DWXCallCapabilitiesSetRelayCallingEnabled(bool enabled) {
    prefs::setAppValue("relayCallingEnabled", Value(enabled), DWXBundleIdentifierDialwickFramework);
    prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
}

// Rebuilds the list without this device and appends it once when disabling, so repeated calls
// leave no duplicates. With A and B stored, disabling A gives B, A; enabling A then gives B. Other
// entries are carried over, even ones that are not strings.
void DWXCallCapabilitiesSetRelayCallingEnabledForDeviceWithID(bool enabled, const std::string& deviceID) {
    kestros::plist::Array out;
    if (auto v = prefs::copyAppValue(kDisabledDevices, kRelayDomain); v && v->isArray())
        for (const auto& e : v->elements())
            if (!(e.isString() && e.stringValue() == deviceID)) out.append(e);
    if (!enabled) out.append(Value(deviceID));
    prefs::setAppValue(kDisabledDevices, out, kRelayDomain);
    prefs::appSynchronize(kRelayDomain);
}

std::string DWXCallCapabilitiesOutgoingRelayCallerID() {
    auto v = prefs::copyAppValue("outgoingRelayCallerID", DWXBundleIdentifierDialwickFramework);
    return v && v->isString() ? v->stringValue() : std::string();
}

double DWXTransferTimeout() { return 30; }

// Replaces one character with one character, so the length is kept: "12,34p5" shows as "12;34;5".
std::string DWXHardPauseDigitsDisplayString(const std::string& digits) {
    std::string out;
    for (char c : digits) out += (c == ',' || c == 'p' || c == 'P' || c == 'w' || c == 'W') ? ';' : c;
    return out;
}

bool DWXICFInterfaceAllowCallForDestinationID(const std::string& destinationID, int service, bool) {
    const char* provider = service == 2 || service == 3 ? ICFServiceIdentifierVisoral : ICFServiceIdentifierTelephony;
    // An empty ID is passed on as the unknown caller. The result doesn't tell a blocked caller
    // from one held off by Do Not Disturb.
    return kestros::dwx::evaluateIncomingCall(destinationID.empty() ? ICFUnknownID : destinationID, provider).allow;
}
