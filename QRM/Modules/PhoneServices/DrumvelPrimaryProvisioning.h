#pragma once
// What the relay-calling primary asks of the rest of the daemon while it provisions an account
// with the carrier: the entitlement client's get- and set-provisioning requests, the carrier
// settings, OMA-DM device management, the SIM, the carrier bundle folder and names, the daemon's
// version and the emergency numbers. One process-wide set with working defaults (the real
// entitlement client and carrier settings); tests stand in for single members.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"
#include "kestros/plist/Value.h"

// The credential sets of OMA-DM: five texts each (slot identity, gateway password, user name,
// password, IMPU).
using DrumvelOmadmSlots = std::vector<std::array<std::string, 5>>;

// The SIM's home network as the IMS stack knows it.
struct DrumvelSubscriberInfo {
    std::string sipUri;
    std::vector<std::string> pcscfAddresses;
    std::string imsi;
};

struct DrumvelPrimarySources {
    // Requests to the cellular entitlement client; their answers come back as the
    // "get_provisioning_update" and "set_drumvel_provisioning_update" events.
    std::function<void(uint32_t mask)> requestGetProvisioning;
    std::function<void(const IMSCredentialsInfo& record)> requestSetProvisioning;
    // A value of a carrier-bundle domain ("com.quillon.carrier", "com.quillon.carrier.default").
    std::function<std::optional<kestros::plist::Value>(const std::string& domain, const std::string& key)> carrierValue;
    // OMA-DM device management: in use at all, whether its tree holds IMS credentials, its
    // credential sets, and a forced activation session.
    std::function<bool()> usingOMADM;
    std::function<bool()> omadmHasIMSCredentials;
    std::function<DrumvelOmadmSlots()> omadmCredentials;
    std::function<void()> startOmadmSession;
    // None while the SIM is not known.
    std::function<std::optional<DrumvelSubscriberInfo>()> subscriberInfo;
    std::function<std::string()> primarySubscriberId;
    std::function<std::string()> entitlementServerAddress;
    std::function<std::string()> versionString;
    // Emergency numbers by list source (0 to 7).
    std::function<std::map<int, std::vector<std::string>>()> emergencyNumbers;
    // Current bundle names (empty when unknown) and the carrier bundle's folder.
    std::function<std::string()> carrierBundleName;
    std::function<std::string()> defaultBundleName;
    std::function<std::string()> carrierBundleDirectory;
    // 32 fresh random bytes for a slot secret.
    std::function<std::vector<uint8_t>()> makeSlotSecret;
    // The device-information answer "wapi" (the region calls Wi-Fi "WLAN").
    std::function<bool()> isWapi;
    // Puts the plain "calling available on other devices" alert up without waiting for it; false
    // when it cannot be put up. answered runs once, on the main queue, with the user's response,
    // or with kestros::usernotif::kAlertCancelResponse when the alert never came up (no
    // notification service) or went away unanswered.
    std::function<bool(const std::string& header, const std::string& message, const std::string& button,
                       std::function<void(int32_t response)> answered)>
        showAvailabilityAlert;
};

class CarrierBundleHandler;
// The name of the bundle linked for the carrier (carrier) or the default bundle; empty when none.
std::string drumvelLinkedBundleName(CarrierBundleHandler& handler, bool carrier);

// The process-wide set; the test reset restores the defaults.
DrumvelPrimarySources& drumvelPrimarySources();
// The working defaults (the real entitlement client, carrier settings, notification service).
DrumvelPrimarySources makeDefaultDrumvelPrimarySources();
