#pragma once
// The relay-calling primary's record formats beyond the stamped records of the data model: the
// carrier sections of the main configuration ("CBRoot" with the secondary overlays), the ePDG CA
// file, the emergency-number map, the slot configuration, the stored authentication set, the
// credential conversions between the entitlement client's and the phone services' records, and
// the phone-number registration signature helpers. Pure functions; no queue of their own.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"
#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "kestros/plist/Value.h"

namespace drumvel {

// Main configuration entries.
inline constexpr const char* kImpuKey = "impu";
inline constexpr const char* kPrimarySubscriberIdKey = "primarySubscriberId";
inline constexpr const char* kEntitlementUrlKey = "entitlementUrl";
inline constexpr const char* kImsCommonCredentialsKey = "imsCommonCredentials";
inline constexpr const char* kMasterTokenKey = "masterToken";
inline constexpr const char* kCfgsKey = "cfgs";
inline constexpr const char* kEpdgCACertKey = "ePdgCACert";
inline constexpr const char* kCBRootKey = "CBRoot";
inline constexpr const char* kFonikaVersionKey = "FonikaVersion";
inline constexpr const char* kEmergencyNumbersKey = "emergencyNumbers";
inline constexpr const char* kCarrierBundleNameKey = "carrierBundleName";
inline constexpr const char* kDefaultBundleNameKey = "defaultBundleName";
inline constexpr const char* kCarrierMNCKey = "carrierMNC";
inline constexpr const char* kSlotIdKey = "slotId";
inline constexpr const char* kTechSettingsKey = "TechSettings";
inline constexpr const char* kIMSConfigKey = "IMSConfig";
inline constexpr const char* kCarrierEntitlementsKey = "CarrierEntitlements";
inline constexpr const char* kPushSettingsKey = "PushSettings";
inline constexpr const char* kLocationKey = "Location";
inline constexpr const char* kSecondaryOverlaySuffix = "SecondaryOverlay";
inline constexpr const char* kCarrierCAFileName = "CarrierCA.crt";

// Messages on the messages channel.
inline constexpr const char* kIndividualSecretCommand = "individualSecret";
inline constexpr const char* kRequestIndividualSecretCommand = "requestIndividualSecret";
inline constexpr const char* kValueKey = "value";
inline constexpr const char* kSenderKey = "sender";

// Values only the primary keeps (through the store's transformer).
inline constexpr const char* kLocalKeysPrefix = "ps.local.keys.";
inline constexpr const char* kLocalAuthPrefix = "ps.local.auth.";

// The migration floor of change counters written under an old schema: the largest 32-bit value
// less 500000.
inline constexpr uint32_t kMigrationMinimumVersion = 4294467295u;

// Reads one value of a carrier-bundle domain.
using CarrierValueReader = std::function<std::optional<kestros::plist::Value>(const std::string& domain,
                                                                             const std::string& key)>;
// base with overlay merged over it in depth.
using DeepMerge = std::function<std::optional<kestros::plist::Value>(const std::optional<kestros::plist::Value>& base,
                                                                    const std::optional<kestros::plist::Value>& overlay)>;

// One "CBRoot" section: the carrier bundle's dictionary of key (with the default bundle's under it
// when withDefault), then the same for key + "SecondaryOverlay" merged over it. "No overlay
// dictionary %s" is logged on logger when there is no overlay. None when neither exists.
std::optional<kestros::plist::Value> readCarrierSection(const CarrierValueReader& read, const DeepMerge& merge,
                                                        const std::string& key, bool withDefault,
                                                        const std::string& logger);
// The five sections; TechSettings and IMSConfig are empty dictionaries when missing (and the
// missing flags say so).
struct CBRootResult {
    kestros::plist::Value root;
    bool techMissing = false;
    bool imsConfigMissing = false;
};
CBRootResult readCBRoot(const CarrierValueReader& read, const DeepMerge& merge);

// The carrier's ePDG CA certificate in folder, with one zero byte after the file's bytes; none
// (logged "Unable to open '%s' for reading") when the file cannot be read.
std::optional<kestros::plist::Bytes> loadEpdgCACert(const std::string& folder);

// Source (decimal text) -> numbers, for the sources 0 to 7 that hold any; none when none do.
std::optional<kestros::plist::Value> emergencyNumbersRecord(const std::map<int, std::vector<std::string>>& lists);
// The printable form of that record, "{source: [number, ...], ...}" in source order.
std::string describeEmergencyNumbers(const kestros::plist::Value& record);

// A slot's plain configuration: the IndividualCredentials dictionary plus "slotId".
kestros::plist::Value slotConfiguration(const DrumvelIndividualCfg& cfg, size_t slot);

// The stored form of a service-token list (each token length-prefixed, so that no token text can
// make two lists look alike); and its log form, which names the count only.
std::string renderServiceTokens(const std::vector<std::string>& tokens);
std::string maskedServiceTokens(const std::optional<std::vector<std::string>>& tokens);

IMSCredentialsInfo toCredentialsInfo(const entitlements::DrumvelIMSCredential& credential);
// The log form of a credential set: every field but the password.
std::string describeCredential(const entitlements::DrumvelIMSCredential& credential);
ConnectivityInfo connectivityOf(const entitlements::AuthenticationResponseData& data);
bool sameCredential(const entitlements::DrumvelIMSCredential& a, const entitlements::DrumvelIMSCredential& b);

// A secondary's request on the messages channel, read from a received batch. Without a sender
// the request is valid but names nobody; error holds the log text of a drop.
struct SecretRequest {
    bool valid = false;
    std::optional<std::string> sender;
    std::string error;
};
SecretRequest parseSecretRequest(const std::optional<kestros::plist::Value>& records,
                                 const std::optional<kestros::plist::Value>& changedKeys);
// A slot number as written in the assignments ("0", "1", ...); none for anything else.
std::optional<size_t> parseSlotNumber(const std::string& text);

// The phone-number registration signature as the entitlement layer hands it to clients.
kestros::plist::Value phoneNumberSignatureDictionary(const std::string& signature, const std::string& version);
// Stores value as a binary property list in the named keychain cache; false for none or a failed
// write.
bool storePlistInKeychainCache(const std::string& name, const std::optional<kestros::plist::Value>& value);

}  // namespace drumvel
