#pragma once
// The URL bag: the identity server's endpoints by key. On this device the bag is the property-list
// file "/var/mobile/Library/Verilo/URLBag.plist" under the device root, a dictionary whose
// entries map a key to an absolute URL text (and "QPNEnvironment" to the push environment name).
// It is read on first use and again after reload(); a missing or undecodable file is an empty bag
// (logged once per read); an entry of another type, or a URL that is not http(s), counts as
// absent.
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::account {

inline constexpr const char* kVRLURLBagPath = "/var/mobile/Library/Verilo/URLBag.plist";

// Keys.
inline constexpr const char* VRLURLBagKeyBasicAuthURL = "basicAuthURL";
inline constexpr const char* VRLURLBagKeyTokenUpgradeURL = "tokenUpgradeURL";
inline constexpr const char* VRLURLBagKeyConfigurationInfoURL = "configurationInfoURL";
inline constexpr const char* VRLURLBagKeyValidateCodeURL = "validateCodeURL";
inline constexpr const char* VRLURLBagKeyUpgradeEligibilityCheckURL = "upgradeEligibilityCheckURL";
inline constexpr const char* VRLURLBagKeyCheckInURL = "checkInURL";
inline constexpr const char* VRLURLBagKeyNotificationAckURL = "notificationAckURL";
inline constexpr const char* VRLURLBagKeyRecalloURL = "RecalloURL";
inline constexpr const char* VRLURLBagKeyRecalloContinuationURL = "RecalloContinuationURL";
inline constexpr const char* VRLURLBagKeyCreateQuillonIDURL = "createQuillonIDURL";
inline constexpr const char* VRLURLBagKeyChangePasswordURL = "changePasswordURL";
// The page the second-factor prompt's escape hatch leads to.
inline constexpr const char* VRLURLBagKeyEscapeHatchURL = "trustedDeviceEscapeHatchURL";
// Pages the server may name for a secondary action ("au" / "X-Quillon-I-AURL"); any key of the
// bag may be named, these are the ones the local server serves.
inline constexpr const char* VRLURLBagKeySecondaryAuthURL = "secondaryAuthURL";
inline constexpr const char* VRLURLBagKeyKelvoUpgradeURL = "kelvoUpgradeURL";
inline constexpr const char* VRLURLBagKeyRepairAccountURL = "repairAccountURL";
// Not a URL: the push environment the server asks for.
inline constexpr const char* VRLURLBagKeyQPNEnvironment = "QPNEnvironment";

class VRLURLBag {
public:
    static VRLURLBag& sharedBag();

    // The URL under key, or none.
    std::optional<std::string> _urlAtKey(const std::string& key);
    // A text entry that is not a URL (QPNEnvironment), or none.
    std::optional<std::string> stringAtKey(const std::string& key);

    // True when the URL is https and its host is the host of one of the bag's URLs (the identity
    // server's hosts), without regard to case.
    bool isIdentityServerURL(const std::string& url);

    // The bag key of the escape-hatch page.
    static std::string keyForEscapeHatchURL();
    // True for the recovery pages' keys ("Recallo..." keys), whose URLs take the account name.
    static bool looksLikeRecalloURLKey(const std::string& key);

    // Reads the file again on the next lookup.
    void reload();
    // Writes the bag file (atomically) and reloads: for tests and the device simulator.
    static Status writeBag(const plist::Value& dictionary);

    // Parses bag file bytes into the dictionary the bag keeps (entries of other types dropped).
    static Result<plist::Value> parseBagData(std::span<const uint8_t> bytes);

private:
    VRLURLBag() = default;
    const plist::Value& entries();
    std::mutex mutex_;
    bool loaded_ = false;
    plist::Value entries_;
};

}  // namespace kestros::account
