#pragma once
// The carrier's MMS configuration as an MmsServer and the carrier rules the MMS controller
// applies: the override domain "com.quillon.mms_override" (through the mobile helper) wins over
// the carrier bundle's "MMS" dictionary; flat legacy keys when neither has one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

class CarrierSettingsBase;
class MmsServer;

enum class MmsSettingsSource { kOverrideThenBundle = 0, kBundleOnly = 1, kOverrideOnly = 2 };

struct MmsCarrierPolicy {
    bool mmsAllowedWhileDataRoaming = false;
    bool mmsAllowedWhileDataOff = false;
    bool mmsAllowedOnInternet = false;
    int32_t maxVoiceCallWaitPeriod = -1;
    std::string provisioningAddress;
    uint32_t provisioningMessageType = 0;  // 0 none, 1 SMS, 2 MMS
    std::string provisioningMessageFormat;
};

// Preference domains of the mobile user, as the helper reaches them.
class MobilePreferences {
public:
    virtual ~MobilePreferences();
    // error: the helper failed (as opposed to "no value").
    virtual std::optional<kestros::plist::Value> copy(const std::string& domain, const std::string& key, bool& error) = 0;
    virtual bool set(const std::string& domain, const std::string& key, const kestros::plist::Value& value) = 0;
    // False when the helper cannot be made: the domains then give nothing, and that is no error.
    virtual bool reachable() { return true; }
    // Through the daemon's mobile helper.
    static std::shared_ptr<MobilePreferences> helper();
};

class MMSSettings {
public:
    static constexpr const char* kOverrideDomain = "com.quillon.mms_override";
    static constexpr const char* kMessagesDomain = "com.quillon.Textora";
    static constexpr const char* kDaemonDomain = "com.quillon.telvane";

    MMSSettings(std::shared_ptr<const CarrierSettingsBase> carrier, std::shared_ptr<MobilePreferences> mobile);

    std::shared_ptr<MmsServer> readServer(MmsCarrierPolicy& policy);
    std::shared_ptr<MmsServer> readLegacyServer();
    void clearOverride();
    std::optional<kestros::plist::Value> copyMmsValue(const std::string& key, MmsSettingsSource source);
    std::optional<std::string> readSettingString(const std::string& key);
    std::optional<int32_t> readSettingNumber(const std::string& key);

    static bool readBoolPreference(const std::string& key, bool defaultValue);
    bool readMessagesAppBool(const std::string& key, bool defaultValue);

    // The value readings of the settings.
    static std::optional<bool> asBool(const kestros::plist::Value& v);
    static std::optional<int32_t> asNumber(const kestros::plist::Value& v);

private:
    std::shared_ptr<const CarrierSettingsBase> carrier_;
    std::shared_ptr<MobilePreferences> mobile_;
};
