#pragma once

// The call capabilities record that the call services daemon computes and serves, the telephony
// capability functions it reads them from, and the device facts of the video-calling service.
//
// The record is a set of named fields (see the kKey constants); clients without the right to the
// full record get publiclyAccessibleCopy(), which leaves out the caller identity, the paired
// devices, the relay-calling account data and the provisioning details.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

// A capability of the telephony client (enabled, settable, provisioning).
struct DWXFNKCapabilityInfo {
    int provisioningStatus = 0;  // 0 not allowed, 1 in process, 2 not subscribed, 3 subscribed
    std::string provisioningURL;
    kestros::plist::Bytes provisioningPostData;
    bool canEnable = false;
    bool enabled = false;

    // From a telephony capability dictionary (kFNKProvisioningStatus, kFNKProvisioningURL with
    // kFNKWebSheetURL/kFNKWebSheetPostData, kFNKCapabilityCanSet, kFNKCapabilityStatus).
    static DWXFNKCapabilityInfo withCapabilityDictionary(const kestros::plist::Value& d);
    void invalidateProvisioningURL() {
        provisioningURL.clear();
        provisioningPostData.clear();
    }
    kestros::plist::Value toPlist(bool withProvisioning) const;
    static DWXFNKCapabilityInfo fromPlist(const kestros::plist::Value& v);
    bool operator==(const DWXFNKCapabilityInfo&) const = default;
};

struct DWXCloudCallingDevice {
    std::string name;
    std::string modelIdentifier;
    std::string uniqueID;
    std::string phoneNumberURI;
    bool defaultPairedDevice = false;
    bool operator==(const DWXCloudCallingDevice&) const = default;
};

class DWXCallCapabilitiesState {
public:
    bool supportsHostingTelephonyCalls = false;
    bool supportsHostingVisoralAudioCalls = false;
    bool supportsHostingVisoralVideoCalls = false;
    bool supportsHostingLKSCalls = false;
    bool supportsDisplayingTelephonyCalls = false;
    bool supportsDisplayingVisoralAudioCalls = false;
    bool supportsDisplayingVisoralVideoCalls = false;
    bool visoralAudioAvailable = false;
    bool visoralVideoAvailable = false;
    bool supportsRelayCalling = false;
    bool relayCallingEnabled = false;
    bool pairedDeviceExists = false;
    bool accountsSupportSecondaryCalling = false;
    bool fnkCapabilitiesValid = false;
    bool wiFiCallingCurrentlyAvailable = false;
    bool drumvelCallingCurrentlyAvailable = false;
    bool wiFiEmergencyCallingAllowed = false;
    bool supportsDrumvelCalling = false;
    bool drumvelCallingAllowedForCurrentDevice = false;
    bool drumvelCallingEnabled = false;
    bool supportsSimultaneousVoiceAndData = false;
    DWXFNKCapabilityInfo wiFiCallingCapabilityInfo;
    DWXFNKCapabilityInfo voLTECallingCapabilityInfo;
    DWXFNKCapabilityInfo drumvelCallingCapabilityInfo;
    // Private to entitled clients.
    std::string outgoingRelayCallerID;
    std::map<std::string, int64_t> relayCallingDisabledForDeviceID;
    std::vector<DWXCloudCallingDevice> cloudCallingDevices;
    std::map<std::string, int64_t> drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap;
    std::map<std::string, std::string> drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap;
    std::set<std::string> drumvelCallingAllowedSecondaryDeviceIDs;
    std::string drumvelCallingLocalDeviceID;

    // Whether this device takes part in telephony calls: it hosts them itself, or it shows the
    // ones its paired host relays while relay calling is on.
    bool supportsTelephonyCalls() const {
        return supportsHostingTelephonyCalls || (supportsDisplayingTelephonyCalls && relayCallingEnabled);
    }

    DWXCallCapabilitiesState publiclyAccessibleCopy() const;
    std::optional<DWXCloudCallingDevice> defaultPairedDevice() const;
    std::string deviceIDForPhoneNumber(const std::string& number) const;

    kestros::plist::Value toPlist() const;
    // From the wire: a dictionary; unknown keys are ignored and wrong-typed fields keep defaults.
    static kestros::Result<DWXCallCapabilitiesState> fromPlist(const kestros::plist::Value& v);
    std::string debugDescription() const;
    bool operator==(const DWXCallCapabilitiesState&) const = default;
};

// Capability names of the telephony client.
inline constexpr const char* kFNKCapabilityAgent = "kFNKCapabilityAgent";            // voice over LTE
inline constexpr const char* kFNKCapabilityAgent2 = "kFNKCapabilityAgent2";          // Wi-Fi calling
inline constexpr const char* kFNKCapabilityPhoneServices = "kFNKCapabilityPhoneServices";
inline constexpr const char* kFNKSettingCallCapabilitiesChangedNotification =
    "kFNKSettingCallCapabilitiesChangedNotification";
inline constexpr const char* DWXCallCapabilitiesRelayCallingFeaturesChangedNotification =
    "DWXCallCapabilitiesRelayCallingFeaturesChangedNotification";
inline constexpr const char* DWXCallModelTelephonyCallModelDidChangeNotification =
    "DWXCallModelTelephonyCallModelDidChangeNotification";

// The telephony capability functions. This device keeps them in a simulated store (settable by
// tests and by the device simulator through the preference domain
// "com.quillon.dialwick.telephonycapabilities": one dictionary per capability name with
// "kFNKCapabilityCanSet" and "kFNKCapabilityStatus"); a set changes the store and posts
// kFNKSettingCallCapabilitiesChangedNotification through the telephony centre.
bool DWXTelephonyAreCapabilitiesValid();
bool DWXTelephonyCapabilityCanEnable(const std::string& capability, kestros::plist::Value* outDictionary);
void DWXTelephonyCapabilitySet(const std::string& capability, bool enabled, const kestros::plist::Value& options);
void DWXTelephonyCapabilitySetAllowedForDevice(const std::string& capability, bool allowed,
                                               const std::string& secondaryDeviceID);
void DWXTelephonyCapabilityRefreshAccountStatus(const std::string& capability);
kestros::plist::Value DWXTelephonyCapabilityRemainingDeviceSlotsForPrimaryDeviceIDs(const std::string& capability);
kestros::plist::Value DWXTelephonyCapabilityPrimaryDeviceIDToAllowedSecondaryDeviceIDsMap(const std::string& capability);
kestros::plist::Value DWXTelephonyCapabilityAccountIDToAllowedSecondaryDeviceIDsMap(const std::string& capability);
kestros::plist::Value DWXTelephonyCapabilityActivePrimaryDeviceIDToPhoneNumberURIMap(const std::string& capability);
std::string DWXTelephonyGetCurrentLKSDeviceID(const std::string& capability);
std::string DWXTelephonyCapabilityAccountIDForPrimaryDeviceID(const std::string& capability,
                                                              const std::string& primaryDeviceID);
std::string DWXDrumvelAccountID();
kestros::plist::Value DWXTelephonySystemCapabilities();

// Test and simulator controls of the simulated capability store.
void DWXTelephonySimulatedSetCapability(const std::string& capability, bool canSet, bool enabled);
// Observer of every capability change (the telephony centre's notification stands in front of it).
using DWXTelephonyCapabilityObserver = std::function<void()>;
int DWXTelephonyAddCapabilityObserver(DWXTelephonyCapabilityObserver observer);
void DWXTelephonyRemoveCapabilityObserver(int token);
void DWXTelephonyResetSimulatedCapabilitiesForTests();

// Whether relay calling to and from the paired device is enabled on this device: the boolean
// "relayCallingDisabled" of the framework's preference domain, negated (enabled when absent).
bool DWXCallCapabilitiesAreRelayCallingFeaturesEnabled();

// The telephony call model facts the capabilities read: what the telephony daemon last reported,
// and before any report the simulator's preferences of the framework.
bool DWXTelephonyCallModelIsWiFiCallingCurrentlyAvailable();
bool DWXTelephonyCallModelIsWiFiEmergencyCallingAllowed();
// The sub-type the telephony call model expects of the next outgoing call (2: over Wi-Fi); 0 none.
int DWXTelephonyCallModelExpectedOutgoingCallSubType();

// One report of the telephony daemon's call model. A report that changes the facts posts
// DWXCallModelTelephonyCallModelDidChangeNotification in-process, without object, after the new
// facts are readable; the same facts again post nothing.
struct DWXTelephonyCallModelFacts {
    bool wiFiCallingCurrentlyAvailable = false;
    bool wiFiEmergencyCallingAllowed = false;
    int expectedOutgoingCallSubType = 0;
    bool operator==(const DWXTelephonyCallModelFacts&) const = default;
};
void DWXTelephonyCallModelReportFacts(const DWXTelephonyCallModelFacts& facts);

// Video-calling service facts of this device (its device information: a watch is no telephony
// device and shows internet audio calls but no video).
bool VSRDeviceSupportIsTelephonyDevice();
bool VSRDeviceSupportCallingSupported();
bool VSRDeviceSupportVisoralSupported();
// The network facts an internet call's failure alert reads, from the same device information:
// whether the device names its wireless networks WLAN ("VSRSupportsWLAN"), may call over other
// networks than Wi-Fi ("VSRSupportsNonWiFiCalling", "VSRSupportsNonWiFiVisoral"), has cellular
// data ("VSRSupportsCellularData", else "HasBaseband"), the service allows any network
// ("VSRAllowAnyNetwork"); all false by default.
bool VSRDeviceSupportSupportsWLAN();
bool VSRDeviceSupportSupportsNonWiFiCalling();
bool VSRDeviceSupportSupportsNonWiFiVisoral();
bool VSRDeviceSupportSupportsCellularData();
bool VSRNetworkSupportAllowAnyNetwork();
// The messaging framework's airplane-mode state ("AirplaneMode", false by default).
bool DWXIMIsAirplaneModeEnabled();
// The SIM's status ("SIMStatus"); without an answer a device without baseband has none inserted.
inline constexpr const char* kFNKSIMSupportSIMStatusNotInserted = "kFNKSIMSupportSIMStatusNotInserted";
inline constexpr const char* kFNKSIMSupportSIMStatusReady = "kFNKSIMSupportSIMStatusReady";
std::string FNKSIMSupportGetSIMStatus();
