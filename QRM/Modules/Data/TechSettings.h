#pragma once
// The Wi-Fi data path's tech settings: the carrier's "TechSettings" laid over the framework's
// "default_tech" resource, the typed readers, and the IKE and first-child configuration one
// session starts with (identity placeholders filled, per-family requests and selectors added).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/fku/StaticLogger.h"
#include "kestros/plist/Value.h"

// The resource ("default_tech" or "tech_config") of "com.quillon.fonika" in "Support": the
// installed framework bundle, else the copy built into the daemon. None when neither reads.
std::optional<kestros::plist::Value> loadDefaultTechPlist(const std::string& name);

// Lays overlay over target: absent keys are added, dictionaries and arrays merge in depth, other
// values replace. A type mismatch fails (logged) and answers none.
std::optional<kestros::plist::Value> deepMerge(const kestros::plist::Value& target, const kestros::plist::Value& overlay);

// default_tech with copyTechSettings() merged into it; none when the default is missing or the
// merge fails.
std::optional<kestros::plist::Value> copyMergedTechSettings();

bool isIWLANSupportedOverCell();
int32_t getIPSecMTU();  // "IPSecMTU", 50000 when absent
// The carrier's default P-CSCF ("pcscf" preference on internal builds first).
std::string getPcscfFromPreferences();

// Readers of the carrier tech settings (a fresh copy each time; defaults when absent or mistyped).
bool isWifiCallingAllowedInRoaming();              // "WifiCallingAllowedInRoaming", true
bool shouldDisconnectPreviousPathWhenHandover();   // "DisconnectPreviousPathWhenHandover", false
bool doesWiFiCallingControlAllIWLANServices();     // "WiFiCallingControlsAlliWLanServices", false
// In-call hand-over as the tech settings allow it: true without settings, else the daemon's
// "WiFiCallingInCallHandover" preference when set, else "SupportCallHandover" (true when absent).
bool techSettingsAllowInCallHandover();
// "iRatPolicies" -> "PreferredTechnology" (or "...Roaming"), "" when absent.
std::string getPreferredTechnology(bool roaming);

// The canonical EAP method name for name in any case; nullptr for an unknown one.
const char* toEapMethodString(std::string_view name);

struct APNInfo;
// The framework's "tech_config" test configuration, read once per process.
class TechTestConfig {
public:
    static std::shared_ptr<const TechTestConfig> instance();
    // A configuration read from config instead of the framework's resource.
    static std::shared_ptr<const TechTestConfig> fromConfig(std::optional<kestros::plist::Value> config);
    const std::optional<kestros::plist::Value>& config() const { return fConfig; }
    const std::vector<std::shared_ptr<APNInfo>>& apnRecords() const { return fApnRecords; }
    // The first test record whose tech-type mask shares a bit with mask.
    std::shared_ptr<APNInfo> findTestApn(uint32_t mask) const;

private:
    explicit TechTestConfig(std::optional<kestros::plist::Value> config);
    std::optional<kestros::plist::Value> fConfig;
    std::vector<std::shared_ptr<APNInfo>> fApnRecords;
};

// Replaces the first case-insensitive occurrence of placeholder with what make gives; whether it did.
bool replaceInString(std::string& text, std::string_view placeholder,
                     const std::function<std::optional<std::string>()>& make);

// What a session's configuration is made from.
struct TechSessionInputs {
    std::string imsi;
    std::string mcc;
    std::string mnc;
    std::string impiUser;
    std::string apn;
    std::string pdpInterface;       // "$pdp"
    std::string outgoingInterface;  // "en0" or the cellular Internet interface
    uint32_t families = 3;
    bool mobike = false;  // the connection may move between transports
    // A hand-over from the index's cellular context, which runs on dataMode and holds these
    // addresses ("" none): the ePDG is asked to keep them when the carrier allows it.
    bool handover = false;
    int32_t dataMode = 0;
    std::string ipv4Address;
    std::string ipv6Address;
    uint32_t ipv6Prefix = 64;
};

struct TechSessionConfig {
    kestros::plist::Value ike;
    kestros::plist::Value firstChild;
    std::vector<std::string> bundleProxies;
};

// Writes address (and for IPv6 the netmask of prefix) into the first request item named
// "AssignedIPv4Address" / "AssignedIPv6Address"; nothing for an empty address.
kestros::plist::Value injectAssignedAddress(const kestros::plist::Value& requests, const std::string& address,
                                            uint32_t prefix = 128);

// Every failure is one log line (on log) and none.
std::optional<TechSessionConfig> buildTechSessionConfig(const kestros::plist::Value& merged,
                                                       const TechSessionInputs& inputs,
                                                       const kestros::fku::StaticLogger& log);
