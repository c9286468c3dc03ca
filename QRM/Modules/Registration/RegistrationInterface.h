#pragma once
// The registration model of the radio module: registration state, radio access technology and
// its selection, operator names, network lists and selection. The process-wide one is the radio
// module's, set when the daemon starts it; this base answers neutral values.
#include <cstdint>
#include <memory>
#include <string>

#include "Telvane/Source/Radio/RadioEnumerations.h"


struct RATSelection {
    uint8_t selected = 0;
    uint8_t preferred = 0;
    uint32_t bandMask = 0xf;
};

struct RegistrationNetworkInfo {
    std::string name;
    std::string code;
    int64_t radioAccessTechnology = 0;
};

inline constexpr uint32_t kMccMncUnknown = 0xffff;

class RegistrationInterface {
public:
    virtual ~RegistrationInterface();

    virtual int32_t getRegistrationStatus();
    virtual int32_t getDisplayRegistrationStatus();
    virtual bool isForcedRegisteredHome();
    virtual int64_t getRegistrationCauseCode();
    virtual int32_t getRadioAccessTechnology();
    virtual void getRATSelection(RATSelection& selection);
    virtual void setRATSelection(const RATSelection& selection);
    virtual bool isDataAttached();
    virtual int64_t getDataMode();
    virtual std::string getOperatorName();
    virtual std::string getOperatorShortName();
    virtual std::string getServiceProviderName();
    virtual uint32_t countAvailableNetworks();
    virtual bool getNetworkInfo(uint32_t index, RegistrationNetworkInfo& info);
    virtual int64_t getNetworkSelectionMode();
    virtual int64_t getNetworkSelectionState();
    virtual std::string getServingPLMN();
    virtual uint32_t getMobileCountryCode();           // kMccMncUnknown when unknown
    virtual uint32_t getLastKnownMobileCountryCode();  // kMccMncUnknown when unknown
    virtual uint32_t getMobileNetworkCode();           // kMccMncUnknown when unknown
    virtual bool isEmergencyCallBackMode();
    // Whether the serving network offers emergency calls over IMS, and whether the service is LTE
    // limited service; a model that cannot tell answers neither.
    virtual bool isEmergencyOverIMSEnabled() { return false; }
    virtual bool isLteLimitedService() { return false; }
    virtual void enableEmergencyCallBackMode(bool enable);
    virtual bool getEnableOnlyHomeNetwork();
    virtual void setEnableOnlyHomeNetwork(bool enable);
    virtual void selectNetwork(const std::string& networkCode);
    virtual void automaticallySelectNetwork();
    virtual void fetchNetworkList();
    virtual bool isNetworkSelectionMenuEnabled();
    virtual bool getServiceProvisioned();
    // Registration notifications stay on during low-power mode while clients ask for them.
    virtual void setRegNotificationStatus(bool enabled);
};

// The radio module's registration model; empty without one.
std::shared_ptr<RegistrationInterface> getSharedRegistrationModel();
void setSharedRegistrationModel(std::shared_ptr<RegistrationInterface> model);
