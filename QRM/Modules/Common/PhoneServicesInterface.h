#pragma once
// The phone services (the relay-calling service and Wi-Fi calling as they see it). Capability
// operations take a selector: 1 the phone services' own calling service, 0 Wi-Fi calling. The
// process-wide one is made on first use; this base caches nothing, so every capability and
// device answer is "not ready" and every update is dropped.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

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
    static void setInstance(std::shared_ptr<PhoneServicesInterface> services);

    virtual std::optional<kestros::plist::Value> copyVoiceCarrierBundleValue(const std::vector<std::string>& keyPath,
                                                                            int32_t flag);
    virtual PhoneServicesCapability getCapabilityStatus(int32_t selector);
    virtual PhoneServicesCapability getCapabilityCanSet(int32_t selector);
    virtual void setCapabilityEnabled(int32_t selector, bool enabled,
                                      const std::optional<kestros::plist::Value>& information);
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
    virtual void handleNimbrelAccountReset();
};
