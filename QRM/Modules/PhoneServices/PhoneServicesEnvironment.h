#pragma once
// The calls the phone services make into the platform and the neighbouring subsystems, in one
// place so that tests can stand in for them. Each member has a working default.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"
#include "kestros/plist/Value.h"

struct PhoneServicesAlert {
    std::string title;
    std::string message;
    std::string defaultButton;
    std::string alternateButton;
};

struct PhoneServicesEnvironment {
    // A client event with its dictionary (TVNQpcServer::sendNotification).
    std::function<void(int32_t event, const kestros::plist::Value& dictionary)> sendClientEvent;
    // A value of the carrier bundle's IMS configuration ("IMSConfig"; a secondary device's comes
    // relayed from its primary).
    std::function<std::optional<kestros::plist::Value>(const std::string& key)> copyCarrierIMSConfigValue;
    // The entitlement protocol version of the cellular carrier's entitlement settings ("1" when
    // the bundle names none).
    std::function<std::string()> entitlementProtocolVersion;
    // Whether location services are on for the daemon.
    std::function<bool()> locationServicesEnabled;
    // Shows the alert and calls answer (true: the alternate button) later, on any thread; never
    // waits for the user.
    std::function<void(const PhoneServicesAlert& alert, std::function<void(bool alternate)> answer)> showAlert;
    std::function<void(const std::string& url)> openSensitiveURL;
    // The emergency-address reference for IMS registration.
    std::function<void(const std::string& refId, const std::string& expiry)> setAddressReference;
    // A localized text of a string table, none when missing.
    std::function<std::optional<std::string>(const std::string& table, const std::string& key)> localizedString;
    // The device-information answer for a key ("ProductType", "UserAssignedDeviceName").
    std::function<std::optional<std::string>(const std::string& key)> deviceAnswer;

    // The carrier-entitlement subsystem: the current verdict of an entitlement type (3 Unknown
    // when none), the carrier's "SupportedEntitlements" mask, a set-entitlement request for a
    // mask, and an account-status request (display name, IMPI, entitlement mask). Requests answer
    // later through the entitlement events.
    std::function<int32_t(int32_t type)> entitlementStatus;
    std::function<uint32_t()> supportedEntitlements;
    std::function<void(uint32_t mask)> requestSetEntitlement;
    std::function<void(const std::string& displayName, const std::string& impi, uint32_t mask)> requestAccountStatus;
    // The same request of a secondary device, through the relay-device entitlement controller.
    std::function<void(const std::string& displayName, const std::string& sipUsername)> requestRelayAccountStatus;
    // A reset of the phone services' own request throttle also lets the entitlement client (the
    // cellular one, or the relay-device one of a secondary) forget its failures and back-off and
    // send the requests it holds.
    std::function<void()> resetEntitlementBackOff;
    std::function<void()> resetRelayEntitlementBackOff;
    // The private identity of the SIM's IMS application; empty until known.
    std::function<std::string()> imsPrivateIdentity;
    // System determination and location: Wi-Fi calling support on or off, a re-evaluation of
    // the IMS features after the Wi-Fi calling switch changed, the primary's relay-calling
    // feature (the registration mask stays), and the user's switch for the location checks.
    // Each is queued on the receiver's queue and never waited for.
    std::function<void(bool on)> setVoWiFiSupport;
    std::function<void()> reevaluateImsFeatures;
    std::function<void(bool on)> setRelayFeatureOnly;
    // A secondary device's relay calling on or off, with the relay account's IMS identities
    // (none when off or not yet known): Wi-Fi calling support and the registration follow.
    std::function<void(bool on, const std::optional<IMSInfo>& info)> setRelayCallingSupport;
    std::function<void(bool enabled)> setVoWiFiServiceEnabledByUser;
    // Gives the system determination its readers of the phone services: the stored Wi-Fi calling
    // switch and a secondary device's relayed carrier values. Done once, when the process-wide
    // controller is made.
    std::function<void()> connectSystemDetermination;
    // A secondary device's relay provisioning through the relay-device entitlement controller:
    // its subscriber and service token (a new one restarts it), a get-provisioning request for relay
    // calling, a set-provisioning request with this device's IMS credentials record (the CSR in
    // it). Answers come back as the "_dv" provisioning events.
    std::function<void(const std::string& subscriberId, const std::string& token)> provisionRelayEntitlements;
    std::function<void()> requestRelayGetProvisioning;
    std::function<void(const IMSCredentialsInfo& request)> requestRelaySetProvisioning;
    // The packet-data APNs set up again after the relay configuration changed.
    std::function<void()> resetDataApns;
    // The radio stack's state dump, tagged with reason in its logs (the components dump theirs).
    std::function<void(const std::string& reason)> requestRadioDumpState;
};

// The process-wide set; the test reset restores the defaults.
PhoneServicesEnvironment& phoneServicesEnvironment();
// A fresh set of the defaults (tests put single hooks back).
PhoneServicesEnvironment defaultPhoneServicesEnvironment();
