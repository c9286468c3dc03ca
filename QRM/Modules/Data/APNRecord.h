#pragma once
// The APN record's dictionary forms, equality and log text, shared by the APN stores, the PDP
// configuration and the network-preference services. Credentials are written only where the
// caller asks for them (in-process use); everything that leaves the process or reaches a log goes
// without them, and dictionaries that may carry them are printed through one redacting printer.
#include <cstdint>
#include <functional>
#include <string>

#include "QRM/Modules/Data/DataSettings.h"
#include "kestros/plist/Value.h"

namespace apn {

enum class Credentials { kLeaveOut, kInclude };

// "EU-LBO", "UI", "Pemdo", "OMA", "CB", "Special"; "Unknown" outside 0..5.
const char* sourceText(int32_t source);

// A record of source with index ordinal + 10 x source, read from dictionary: texts from strings,
// masks from numbers, protocol masks 0 (UI) or IPv4 when absent or 0, "AllowNoDNS" only from the
// number 1, the two flags only from booleans, the proxy only from a dictionary.
APNInfo fromDictionary(APNInfo::Source source, const kestros::plist::Value& dictionary, int32_t ordinal);
kestros::plist::Value toDictionary(const APNInfo& record, Credentials credentials);
// Of "apn", "username", "password", "type-mask", "AllowedProtocolMask" and "DefaultProtocolMask",
// those present, unchanged.
kestros::plist::Value copyLegacyAPNDictionary(const kestros::plist::Value& dictionary);

// Source, texts, index, the masks, the flags, the container id and the proxy; not the inactivity
// time nor the technology mask.
bool sameRecord(const APNInfo& a, const APNInfo& b);
// Whether a connection using a would see no change with b: the texts, the default protocols, the
// type mask of the transport (Wi-Fi when forTech) and the allowed protocols at home or roaming.
bool sameSettings(const APNInfo& a, const APNInfo& b, bool forTech, bool home);
// "src:CB.41, name:'...', auth-type:'...', type-mask:..." without user name or password.
std::string toString(const APNInfo& record);
std::string idString(const APNInfo& record);

// True for keys that may carry a secret: user names, passwords, secrets, tokens (any case).
bool isSecretKey(std::string_view key);
// The text form of a property list with the values of secret keys replaced by "<redacted>".
std::string describeRedacted(const kestros::plist::Value& value);

// Whether a record may carry tethering traffic: a tethering override on carrier and internal
// builds of products without voice, else the product must support a wireless modem, and records
// the user entered are refused.
bool validateWirelessModemConnection(const APNInfo& record);
// Whether the carrier bundle's mandatory-verify list leaves the current SIM out, which allows
// tethering on any record; none answers false.
void setTetheringEditingCheck(std::function<bool()> check);
// Clears both tethering bits of the type mask when the record may not carry them.
void restrictWirelessModemTypes(APNInfo& record);

// "[UMTS, CDMA, eHRPD, LTE]" for the carrier bundles' technology bits 1, 2, 4, 8.
std::string describeBundleTechnologyMask(uint32_t bits);
// UMTS -> 4, CDMA -> 8, LTE -> 32; eHRPD has no counterpart.
uint32_t bundleTechnologyToWirelessMask(uint32_t bits);

}  // namespace apn
