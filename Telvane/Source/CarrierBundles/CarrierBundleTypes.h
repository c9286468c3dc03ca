#pragma once
// The carrier-bundle vocabulary: bundle kinds with their link folders and preference domains,
// the outcomes of a match and of an update check, and the matched-bundle records.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Telvane/Source/Controllers/WirelessTechnologyList.h"
#include "kestros/plist/Value.h"

enum class BundleType : uint8_t {
    kUnknown = 0,
    kCarrier = 1,
    kCarrier_2 = 2,
    kCarrier2 = kCarrier_2,
    kOperator = 3,
    kBootstrap = 4,
    kDefault = 5,
};

// Kinds of a carrier-bundle change.
enum class BundleChangeType : int {
    kBundleChangeTypeUnknown = -1,
    kBundleChangeTypeNoChange = 0,
    kBundleChangeTypeUpdate = 1,
    kBundleChangeTypeCarrierChange = 2,
    kBundleChangeTypeInitialSetUp = 3,
    kBundleChangeTypeOverrideSwitch = 4,
    kBundleChangeTypeSetupError = 5,
};

// How a bundle was matched: 0 unknown, 1 from SIM identities, 2 from a carrier identifier.
enum BundleTechnologyType : int32_t {
    kBundleTechnologyTypeUnknown = 0,
    kBundleTechnologySimBased = 1,
    kBundleTechnologyCarrierIDBased = 2,
};

enum class BundleUpdateResult : uint8_t {
    kUnknown = 0,
    kFailedToReachServer = 1,
    kMalformedXML = 2,
    kNoUpdate = 3,
    kNewUpdate = 4,
    kNewUpdateRefused = 5,
    kDownloadFailed = 6,
    kNewUpdateFailed = 7,
};

enum class BundleUpdateCheckTrigger : uint8_t {
    kUnknown = 0,
    kShorterPeriodicCheck = 1,
    kPeriodicCheck = 2,
    kSubscriberInfoChanged = 3,
    kBootstrapSubscriberInfoChanged = 4,
    kUser = 5,
};

enum class CheckBundleUpdateUpon : uint8_t {
    kTimerNow = 0,
    kTimerExpiry = 1,
    kRegularTimerExpiry = 2,
    kRegularShorterTimerExpiry = 3,
    kSubscriberInformationAvailable = 4,
    kInternetAvailable = 5,
};


const char* getBundleChangeTypeName(BundleChangeType type);
std::string toString(BundleType type);
std::string toString(BundleChangeType type);
std::string toString(BundleTechnologyType type);
std::string toString(BundleUpdateResult result);
std::string toString(BundleUpdateCheckTrigger trigger);
std::string toString(CheckBundleUpdateUpon upon);
// "(GSM/UMTS, LTE)"; "(nothing)" for an empty set; unnamed bits print "???".
std::string wirelessTechnologyListToString(WirelessTechnologyList list);

// "<mobile home>/Library/<link folder>"; empty for kUnknown or an unknown mobile user.
std::string getBundleLinkPath(BundleType type);
std::string getBundlePreferenceDomain(BundleType type);
// "<mobile home>/Library/Preferences/<domain>.plist"; empty without a domain.
std::string getBundlePreferenceFilePath(BundleType type);

struct MatchedBundle {
    std::string name;
    std::string identifier;
    std::string matchedPath;
    std::string resolvedPath;
    std::string version;
    BundleTechnologyType technology = kBundleTechnologyTypeUnknown;
    std::string description() const;
};

struct LinkedBundleInfo {
    MatchedBundle bundle;
    std::string linkingPath;
    std::string preferenceFile;
    std::string carrierFilePath;
    std::optional<kestros::plist::Value> matchingInfo;
    std::optional<kestros::plist::Value> activationInfo;
    WirelessTechnologyList technology;
    std::string description() const;
};

// One bundle's update check result; the identifier is a string or a number.
using BundleUpdateResults = std::vector<std::pair<kestros::plist::Value, BundleUpdateResult>>;
std::string toString(const BundleUpdateResults& results);

// Keys of the matching information.
inline constexpr const char* kMatchCarrierID = "kFNKPostponementInfoCarrierID";
inline constexpr const char* kMatchIMSI = "InternationalMobileSubscriberIdentity";
inline constexpr const char* kMatchICCID = "IntegratedCircuitCardIdentity";
inline constexpr const char* kMatchGID1 = "GID1";
inline constexpr const char* kMatchGID2 = "GID2";
inline constexpr const char* kMatch1xIMSI = "1xIMSI";
inline constexpr const char* kMatchGwIMSI = "GwIMSI";
inline constexpr const char* kMatchGwGID1 = "GwGID1";
inline constexpr const char* kMatchGwGID2 = "GwGID2";
// The keys a matching dictionary keeps; any other key is dropped before matching.
const std::vector<std::string>& matchingInformationKeys();
const std::vector<std::string>& activationInformationKeys();
// Keeps the listed string-valued keys only.
kestros::plist::Value filterMatchingInformation(const kestros::plist::Value& info);

// A copy of matching information, or of a request or reply that holds it, fit for the log: the
// subscriber identifiers (IMSIs, ICCID, MEID) masked at any depth. A network code or a reserved
// bundle name in their place is no identifier and stays readable.
kestros::plist::Value maskMatchingInfoForLog(const kestros::plist::Value& value);
std::string describeForLog(const kestros::plist::Value& value);
std::string describeForLog(const std::optional<kestros::plist::Value>& value);

inline constexpr const char* kDefaultBundleName = "Default.bundle";
inline constexpr const char* kUnknownBundleName = "Unknown.bundle";
