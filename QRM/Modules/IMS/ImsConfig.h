#pragma once
// Readers of the carrier's IMS configuration: the "IMSConfig" section of the carrier bundle on a
// device with its own SIM, the paired phone's relayed values on a secondary device. Used by the
// system determination and by the call, emergency, data and phone-services code.
//
// Every value read is logged with its path, so nothing secret may ever be placed under "IMSConfig".
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace ims::config {

// The relayed carrier value of the paired phone for a path (secondary device); none when the
// relay layer has nothing.
using RelayedValueSource = std::function<std::optional<kestros::plist::Value>(const std::vector<std::string>& path)>;
// Installed by the phone-services layer; empty answers none.
void setRelayedValueSource(RelayedValueSource source);

// The value under ["IMSConfig"] + keyPath + [key] (keyPath + [key] on a secondary device), else
// defaultValue. useOperatorBundle reads the operator bundle instead of the carrier bundle;
// "BlockCallsOverCS" comes from the carrier-data domain.
std::optional<kestros::plist::Value> CopyIMSConfigValue(const std::vector<std::string>& keyPath, const std::string& key,
                                                        const std::optional<kestros::plist::Value>& defaultValue,
                                                        bool useOperatorBundle = false);
std::optional<kestros::plist::Value> copyCarrierBundleValue(const std::string& section, const std::string& key,
                                                            const std::optional<kestros::plist::Value>& defaultValue,
                                                            bool useOperatorBundle = false);
// The value under ["InitialSetupOverrides", "IMSConfig"] + keys; defaultValue on a secondary
// device, which has no initial set-up of its own.
std::optional<kestros::plist::Value> CopyIMSConfigInitialValue(const std::vector<std::string>& keys,
                                                               const std::optional<kestros::plist::Value>& defaultValue,
                                                               bool useOperatorBundle = false);

// The relay account's whole IMS configuration (secondary device); none on a primary device, when
// the relay layer has nothing or when what it has is not a dictionary. Its contents are not logged.
std::optional<kestros::plist::Value> copyRelayedIMSConfig();

// Typed readers: a missing or differently typed value gives the default.
bool readBool(const std::string& section, const std::string& key, bool defaultValue, bool useOperatorBundle = false);
int64_t readInt(const std::string& section, const std::string& key, int64_t defaultValue,
                bool useOperatorBundle = false);
std::string readString(const std::string& section, const std::string& key, const std::string& defaultValue,
                       bool useOperatorBundle = false);

// "IMSConfig.Voice.EnableVolteByDefault." - every element followed by a full stop.
std::string formatPath(const std::vector<std::string>& path);
// "wifi" compared ignoring case over the whole string selects the Wi-Fi helper.
bool isWifiConnectivityType(const std::string& value);

}  // namespace ims::config
