#pragma once
// The phone services as the rest of the daemon sees them (Wi-Fi calling and relay calling).
// Capability operations take a selector, the phone-service type: 1 relay calling, 0 Wi-Fi
// calling. The process-wide one is the phone-services controller, made on first use in the kind
// the product asks for; this base answers "not ready" and drops every update.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/plist/Value.h"

struct APNInfo;
struct IMSInfo;

// Capability constants shared with the clients' telephony library.
inline constexpr const char* kFNKCapabilityPhoneServices = "kFNKCapabilityPhoneServices";
inline constexpr const char* kFNKCapabilityAgent = "kFNKCapabilityAgent";
inline constexpr const char* kFNKCapabilityAgent2 = "kFNKCapabilityAgent2";

inline constexpr int32_t kPhoneServicesSelectorWifiCalling = 0;
inline constexpr int32_t kPhoneServicesSelectorPhoneServices = 1;

struct PhoneServicesCapability {
    bool value = false;
    std::optional<kestros::plist::Value> information;
    bool ready = false;
};

struct PhoneServicesDetails {
    bool ready = false;
    std::optional<kestros::plist::Value> details;
};

class PhoneServicesInterface {
public:
    virtual ~PhoneServicesInterface();

    static std::shared_ptr<PhoneServicesInterface> instance();  // made on first use
    // The process-wide one when it was made already, else null: for readers that may run before
    // the product record decided which kind to make.
    static std::shared_ptr<PhoneServicesInterface> existingInstance();
    static void setInstance(std::shared_ptr<PhoneServicesInterface> services);

    virtual std::optional<kestros::plist::Value> copyVoiceCarrierBundleValue(const std::vector<std::string>& keyPath,
                                                                            int32_t flag);
    virtual PhoneServicesCapability getCapabilityStatus(int32_t selector);
    virtual PhoneServicesCapability getCapabilityCanSet(int32_t selector);
    virtual void setCapabilityEnabled(int32_t selector, bool enabled,
                                      const std::optional<kestros::plist::Value>& information);
    // Queued: asks the carrier for the account status again ("registered" is the client's wish
    // to hear the capability afterwards).
    virtual void updateRegisteredLocationStatus(int32_t selector, bool registered);
    virtual PhoneServicesDetails getDeviceList(int32_t selector);
    virtual PhoneServicesDetails getDeviceInfo(int32_t selector);
    virtual void addDevice(int32_t selector, const std::optional<std::string>& accountId, const std::string& deviceId);
    virtual void removeDevice(int32_t selector, const std::optional<std::string>& accountId,
                              const std::string& deviceId);
    virtual void enableDevice(int32_t selector, const std::optional<std::string>& accountId,
                              const std::string& deviceId);
    virtual void disableDevice(int32_t selector, const std::optional<std::string>& accountId,
                               const std::string& deviceId);
    // Queued: the relay account's records in the cloud store are cleared.
    virtual void handleNimbrelAccountReset();

    // Queued: asks the carrier for the account status again; with notify the client hears the
    // capability afterwards.
    virtual void forceUpdateAccountStatus(int32_t selector, bool notify);
    // {a Wi-Fi calling switch state is stored, it is on}.
    virtual std::pair<bool, bool> isCapabilitySwitchStoredOn(int32_t selector);
    virtual void handleRestoredFromBackup();
    virtual void refreshProvisioning();
    // The relayed carrier configuration of a secondary device; none elsewhere.
    virtual std::optional<kestros::plist::Value> copyTechSettings();
    virtual bool copyIMSInfo(IMSInfo& info);
    virtual std::optional<kestros::plist::Value> copyIMSConfig();
    virtual std::optional<kestros::plist::Value> copyIMSConfigValue(const std::vector<std::string>& keyPath,
                                                                    const std::optional<kestros::plist::Value>& fallback);
    virtual std::optional<kestros::plist::Value> copyCBValue(const std::vector<std::string>& keyPath,
                                                            const std::optional<kestros::plist::Value>& fallback);
    // The relay account's IMS APN for a connection mask holding the IMS kind; none elsewhere.
    virtual std::shared_ptr<APNInfo> copyRelayAPNInfo(uint32_t connectionMask);
    // Whether the number may be dialled now: call control asks it before a dial over Wi-Fi, where
    // a local short code needs location services (the controller tells the user why it refused).
    virtual bool canDialNumber(const std::string& number);
    virtual void setCapabilityInformation(const kestros::plist::Value& information);
};
