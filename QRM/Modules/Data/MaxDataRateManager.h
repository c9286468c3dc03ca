#pragma once
// The user's maximum data rate (the 3G/LTE switches). Answers come from the registration model;
// without it (model bit 13) every answer is neutral and logged. MaxDataRateModel holds the
// decisions: which switch is offered, what the user chose, and what the registration model is
// told; all of it runs on its owner's queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/plist/Value.h"

enum DataRate : int32_t {
    kDataRateUnknown = 0,
    kDataRate2G = 1,
    kDataRate3G = 2,
    kDataRate4G = 3,
};
const char* getDataRateName(int32_t rate);

enum class DataRateSwitchSupport : uint8_t { kUnknown = 0, kNotValid = 1, kSupported = 2, kNotSupported = 3 };
enum class DataRateUserPreference : uint8_t { kUnknown = 0, kNotValid = 1, kEnabled = 2, kDisabled = 3 };
const char* toString(DataRateSwitchSupport support);
const char* toString(DataRateUserPreference preference);

// What the switches need of the device, the carrier bundle, the stored values and the radio.
class MaxDataRateDevice {
public:
    static constexpr uint32_t kRatAutomatic = 0x1313;
    static constexpr uint32_t kRatDualUmtsPreferred = 0x203;
    static constexpr uint32_t kRatGsm = 0x201;

    virtual ~MaxDataRateDevice() = default;
    // 1 or 2 GSM/UMTS, 3 or 4 CDMA, anything else not yet known.
    virtual int32_t radioCoreType() const = 0;
    virtual bool isLTECapable() const = 0;
    virtual bool isLTESwitchBlacklisted() const = 0;
    virtual bool supports3GSwitch() const = 0;
    virtual bool supportsEnable3GInSystemSelection() const = 0;
    virtual int32_t hardwareCategory() const = 0;
    // The current carrier domain's value; none when absent or while no bundle is set up.
    virtual std::optional<kestros::plist::Value> carrierValue(const std::string& key) const = 0;
    virtual bool isBundleReady() const = 0;
    // One stored byte per key.
    virtual std::optional<uint8_t> readByte(const std::string& key) const = 0;
    virtual void writeByte(const std::string& key, uint8_t value) = 0;
    virtual void removeKey(const std::string& key) = 0;
    virtual void setRATSelection(uint32_t selection) = 0;
    virtual void sendLTEEnabledSetting(int32_t source) = 0;
    virtual void send3GEnabledSetting(int32_t source) = 0;
    // Shows the LTE warning; answer(true) when the user chose to enable. May answer later.
    virtual void showLTEWarning(std::function<void(bool)> answer) = 0;
    // Client event 151 with an empty dictionary.
    virtual void sendCellularDataInfo() = 0;
    virtual void lteEnablePrefChanged(bool enabled) = 0;
};

class MaxDataRateModel {
public:
    static constexpr int32_t kSourceClient = 1;
    static constexpr int32_t kSourceEvaluation = 3;
    static constexpr const char* kLTESupportKey = "MaxDataRateManager::EnableLTESwitchSupport";
    static constexpr const char* k3GSupportKey = "MaxDataRateManager::Enable3GSwitchSupport";
    static constexpr const char* kLTEKey = "MaxDataRateManager::EnableLTE";
    static constexpr const char* k3GKey = "MaxDataRateManager::Enable3G";

    explicit MaxDataRateModel(MaxDataRateDevice& device);

    // The stored supports and the preferences they allow.
    void bootstrap();
    void evaluateSwitches(bool force);
    DataRate getCurrentMaxDataRate() const;
    std::vector<int32_t> getSupportedDataRates() const;
    bool setMaxDataRate(int32_t rate);
    void resetNetworkSettings();

    DataRateSwitchSupport lteSupport() const { return lteSupport_; }
    DataRateSwitchSupport threeGSupport() const { return threeGSupport_; }
    DataRateUserPreference ltePreference() const { return ltePreference_; }
    DataRateUserPreference threeGPreference() const { return threeGPreference_; }

private:
    bool bundleBool(const std::string& key, std::optional<bool> fallback) const;
    std::pair<bool, bool> getLTECapability() const;  // (valid, capable)
    DataRateSwitchSupport computeLTESwitchSupport() const;
    DataRateSwitchSupport compute3GSwitchSupport() const;
    DataRateUserPreference queryLTE() const;
    DataRateUserPreference query3G() const;
    void refreshPreferences();
    bool applyMaxDataRate(int32_t rate, int32_t source);
    void send3GAndLTEUserPreference(int32_t rate, int32_t source);
    void set3GEnabled(bool enable, int32_t source);
    void setLTEEnabled(bool enable, int32_t source);
    void checkLTEWarning(bool enable, int32_t source, std::function<void(bool)> answer);
    void store(const char* key, bool value);

    MaxDataRateDevice& device_;
    DataRateSwitchSupport lteSupport_ = DataRateSwitchSupport::kUnknown;
    DataRateSwitchSupport threeGSupport_ = DataRateSwitchSupport::kUnknown;
    DataRateUserPreference ltePreference_ = DataRateUserPreference::kUnknown;
    DataRateUserPreference threeGPreference_ = DataRateUserPreference::kUnknown;
};

class MaxDataRateManager {
public:
    virtual ~MaxDataRateManager();
    static std::shared_ptr<MaxDataRateManager> instance();  // made on first use
    static void setInstance(std::shared_ptr<MaxDataRateManager> manager);

    virtual int32_t getMaxDataRate();
    virtual void getSupportedDataRates(std::vector<int32_t>& rates);
    virtual bool setMaxDataRate(int32_t rate);
    virtual void resetNetworkSettings(kestros::dispatch::Group& group);
};
