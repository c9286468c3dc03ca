#pragma once
// The registration model of a device without a baseband: registered at home on LTE, operator
// "WiFiBypass", country 301 and network 310, whatever is asked. Commands are accepted and do
// nothing. Every operation but a few writes one line on its "_NOSUPPORT" logger. Nothing is
// stored, so any thread may call it.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "kestros/plist/Value.h"

class NoBBRegistrationController : public RegistrationInterface {
public:
    NoBBRegistrationController();
    ~NoBBRegistrationController() override;

    int32_t getRegistrationStatus() override;
    // Answers getRegistrationStatus and writes only that call's line.
    int32_t getDisplayRegistrationStatus() override;
    int64_t getRegistrationCauseCode() override;
    bool isDataAttached() override;
    bool isCSAttached();
    int64_t getDataMode() override;
    int32_t getRadioAccessTechnology() override;
    void setRATSelection(const RATSelection& selection) override;
    void getRATSelection(RATSelection& selection) override;
    std::string getOperatorName() override;
    std::string getOperatorShortName() override;
    std::string getServiceProviderName() override;
    void fetchNetworkList() override;
    uint32_t countAvailableNetworks() override;
    bool getNetworkInfo(uint32_t index, RegistrationNetworkInfo& info) override;
    void selectNetwork(const std::string& networkCode) override;
    void automaticallySelectNetwork() override;
    int64_t getNetworkSelectionMode() override;
    int64_t getNetworkSelectionState() override;
    int64_t getNetworkTime();
    std::string getServingPLMN() override;
    uint32_t getMobileCountryCode() override;
    std::string getNetworkMcc();
    uint32_t getMobileNetworkCode() override;
    std::string getNetworkMnc();
    bool isForcedRegisteredHome() override;
    uint32_t getLastKnownMobileCountryCode() override;
    int64_t getERIVersion();
    // Logs that it is not supported; the last request is kept for those who ask.
    void setRegNotificationStatus(bool enabled) override;
    bool isRegNotificationRequested() const { return regNotificationRequested_.load(); }
    void enableEmergencyCallBackMode(bool enable) override;
    bool isEmergencyCallBackMode() override;
    void setEnableOnlyHomeNetwork(bool enable) override;
    bool getEnableOnlyHomeNetwork() override;
    bool isNetworkSelectionMenuEnabled() override;
    void sendLTEEnabledSetting(bool enabled);
    void send3GEnabledSetting(bool enabled);
    void setServiceProvisioned(bool provisioned);
    bool getServiceProvisioned() override;
    void updateImsStatus(int32_t rat, int32_t dataMode, uint64_t services);
    bool isEmergencyOverIMSEnabled() override;
    bool isLteLimitedService() override;
    void setMaxTransmitPower(int32_t power);
    void setMaxTransmitPower(int32_t power, int32_t band);
    int64_t getSignalStrengthRaw();
    int64_t getSignalStrengthBars();
    int64_t getAreaCode();
    int64_t getCellId();
    int64_t getBaseId();
    int64_t getHDRSubnetLength();
    int64_t getRegistrationHintStatus();
    std::optional<kestros::plist::Value> copyServingCellInfo();
    std::string getFreqList();
    std::optional<kestros::plist::Value> copySupportedAndActiveBands();
    int64_t getLTEWithCDRXState();

private:
    std::atomic<bool> regNotificationRequested_{false};
};
