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
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace kestros::fku {
class RestModule;
}
namespace boost::signals2 {
class scoped_connection;
}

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
    // The carrier domain's value; none when absent or while no bundle is set up.
    virtual std::optional<kestros::plist::Value> carrierValue(const std::string& domain, const std::string& key) const = 0;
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
    // Whether the metrics service is connected; the switch metrics go nowhere without it.
    virtual bool hasMetricsConnection() const { return false; }
    virtual void submitSwitchMetric(uint32_t metricId, int32_t state) { (void)metricId, (void)state; }
};

class MaxDataRateModel {
public:
    static constexpr int32_t kSourceClient = 1;
    static constexpr int32_t kSourceEvaluation = 3;
    static constexpr const char* kLTESupportKey = "MaxDataRateManager::EnableLTESwitchSupport";
    static constexpr const char* k3GSupportKey = "MaxDataRateManager::Enable3GSwitchSupport";
    static constexpr const char* kLTEKey = "MaxDataRateManager::EnableLTE";
    static constexpr const char* k3GKey = "MaxDataRateManager::Enable3G";
    static constexpr uint32_t kMetricLTESwitch = 524366;
    static constexpr uint32_t kMetric3GSwitch = 524385;
    enum SwitchState : int32_t { kSwitchDisabled = 0, kSwitchEnabled = 1, kSwitchInvalid = 2 };
    // 1 primary, 2 secondary; also the radio SIM modes kModeOne and kModeTwo.
    static constexpr int32_t kPrimaryBundle = 1;
    static constexpr int32_t kSecondaryBundle = 2;

    explicit MaxDataRateModel(MaxDataRateDevice& device);

    // The technology of the bundle's last setup event; 0 while none came.
    void noteBundleSetup(int32_t bundle, int32_t technology);
    void setRadioSimMode(uint8_t mode) { radioSimMode_ = mode; }
    uint8_t radioSimMode() const { return radioSimMode_; }
    // "com.quillon.carrier_2" in the second radio SIM mode, else "com.quillon.carrier".
    const char* carrierDomain() const;
    bool isBundleReady() const;
    // The switch's state to the metrics service (rate kDataRate4G or kDataRate3G).
    void submitMetric(int32_t rate) const;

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
    std::optional<kestros::plist::Value> carrierValue(const std::string& key) const;

    MaxDataRateDevice& device_;
    int32_t bundleReady_[2] = {0, 0};
    uint8_t radioSimMode_ = 1;
    DataRateSwitchSupport lteSupport_ = DataRateSwitchSupport::kUnknown;
    DataRateSwitchSupport threeGSupport_ = DataRateSwitchSupport::kUnknown;
    DataRateUserPreference ltePreference_ = DataRateUserPreference::kUnknown;
    DataRateUserPreference threeGPreference_ = DataRateUserPreference::kUnknown;
};

// The LTE warning: a caution alert without time-out of the "AlertDialog" strings "ENABLE_LTE_TITLE",
// "LTE_MAY_NOT_BE_OPTIMIZED_FOR_PERFORMANCE", "ENABLE_LTE" and "CANCEL". answer(true) for the default
// button, on queue, and only while alive() holds.
void showMaxDataRateLTEWarning(kestros::dispatch::QueuePtr queue, std::function<bool()> alive,
                               std::function<void(bool)> answer);

// The process-wide owner of the switches: its own queue, the carrier-bundle events, the radio SIM
// mode and data driver properties, the switch metrics and the LTE warning dialog.
class MaxDataRateManager : public kestros::fku::SharedLoggable<MaxDataRateManager> {
public:
    static constexpr uint32_t kRegistrationModel = 0x2000;
    struct Options {
        bool hasRadioSimModes = false;
        // Follow the radio SIM mode properties over the daemon's property server.
        bool observeProperties = true;
    };

    ~MaxDataRateManager() override;
    static std::shared_ptr<MaxDataRateManager> instance();  // made on first use
    static void setInstance(std::shared_ptr<MaxDataRateManager> manager);
    // A manager over device; bootstrap is queued. The daemon's one comes from instance().
    static std::shared_ptr<MaxDataRateManager> create(std::unique_ptr<MaxDataRateDevice> device, Options options);

    virtual int32_t getMaxDataRate();
    virtual void getSupportedDataRates(std::vector<int32_t>& rates);
    virtual bool setMaxDataRate(int32_t rate);
    virtual void resetNetworkSettings(kestros::dispatch::Group& group);

    // The property values, queued onto the manager's queue.
    void radioSimModeChanged(int64_t mode);
    void regDataDriverInstanceChanged(int64_t instance);
    // The "reg_data_driver_instance" value as published ({"instance": decimal text}); a value that
    // does not carry one keeps the instance known.
    void regDataDriverInstancePublished(const kestros::qpc::qpc_object_t& value);
    void pdcRefreshCompleted(int64_t result);

    // Synchronously on the queue, for inspection.
    DataRateSwitchSupport lteSupport() const;
    DataRateSwitchSupport threeGSupport() const;

protected:
    MaxDataRateManager(std::unique_ptr<MaxDataRateDevice> device, Options options);

private:
    void bootstrap_sync();
    void onBundleSetup_sync(int32_t bundle);
    void checkResendPreference_sync();

    std::unique_ptr<MaxDataRateDevice> device_;
    MaxDataRateModel model_;
    Options options_;
    std::unique_ptr<kestros::fku::RestModule> rest_;
    std::vector<std::unique_ptr<boost::signals2::scoped_connection>> connections_;
    int32_t regDataDriverInstance_ = 1;
};
