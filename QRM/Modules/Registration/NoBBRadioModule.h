#pragma once
// The radio module of a device without a cellular baseband: it answers neutral values, logs
// that the rest is not supported, and owns the trace module that takes the state dumps.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMNotificationSender.h"

class NoBBRadioLink;
class QRMLogSink;
class TraceModuleExtreme;

// Whether start() creates and starts the trace module (off until the daemon's radio-stack start
// switches it on, so that a module made for inspection leaves the process's logs alone).
void setRadioModuleStartsTraceModule(bool starts);
bool radioModuleStartsTraceModule();

class NoBBRadioModule : public QRMRadioModule {
public:
    // Bits 9, 18 and 24.
    static constexpr uint32_t kModelMask = (1u << 9) | (1u << 18) | (1u << 24);

    explicit NoBBRadioModule(std::string osBuildVersion);
    ~NoBBRadioModule() override;

    void start(int modelCode, const std::string& model, const std::string& machine) override;
    std::shared_ptr<DataServiceInterface> getDataService() override;
    std::string getOsVersion() override;
    std::string getFirmwareVersion() override;

    // Logs the mask's 25 bits. Zero until start() made the models (kModelMask then).
    uint32_t getModelMask() override;
    std::string getDeviceSoftwareVersion() override;
    std::string getDeviceId() override;
    std::optional<kestros::plist::Value> copyMobileEquipmentInfo() override;
    void setLowLevelTrace(const char* arguments) override;
    void setDisableModemResetDetect(bool disable) override;
    bool canEnterLowPower() override;
    // Each entry's completion is called exactly once: 1 when it finished, 0 when a later entry or
    // an exit overtook it.
    bool enterLowPower(LowPowerCompletion completion, void* context, intptr_t notificationId) override;
    void exitLowPower() override;
    void powerOff() override;
    void requestDumpState(const char* reason, bool terminate, int delayMilliseconds, int flags) override;
    void dumpState(const std::string& reason) override;
    void addReasonToLastDump(const std::string& text) override;
    bool getTraceProperty(const std::string& traceName, const std::string& key, std::string& value) override;
    bool setTraceProperty(const std::string& traceName, const std::string& key, const std::string& value) override;
    // True without a trace module: nothing to switch is not a failure for the caller.
    bool setTraceEnabled(const std::string& traceName, bool enabled) override;
    TraceModuleExtreme* getTraceModule() override { return traceModule_.get(); }

    // Each logs "NOBB:NoBBRadioModule_NOSUPPORT" with its name; models are none, queries true.
    std::shared_ptr<SimModel> getSimModel() override;
    std::shared_ptr<SettingsModel> getSettingsModel() override;
    std::shared_ptr<BatteryMeasurementModel> getBatteryMeasurementModel() override;
    std::shared_ptr<PhoneBookModel> getPhoneBookModel() override;
    std::shared_ptr<SimToolkitModel> getSimToolkitModel() override;
    std::shared_ptr<AudioRoutingModel> getAudioRoutingModel() override;
    std::vector<std::string> getSubscriberID() override;
    bool hasCellularDataBeenUsedForSubscriberIDs(const std::vector<std::string>& ids) override;
    // The registration controller made at start; null before.
    std::shared_ptr<RegistrationInterface> getRegistrationModel() override;
    bool getTestMode(uint32_t& mode, uint32_t& options) override;
    void setTestMode(uint32_t mode, uint32_t options) override;
    bool inOperatingMode(int mode) override;
    bool isFastDormancySupportEnabled() override;
    void enableFastDormancySupport(bool enabled, bool persist) override;
    void forceFastDormancyAfterDelay() override;
    bool getCellularDataIsEnabledByUser() override;
    bool getCellularDataIsEnabled() override;
    void setCellularDataIsEnabled(bool enabled, bool persist) override;
    std::optional<kestros::plist::Value> copyCellularDataPlanDeviceInfo() override;
    void resetNetworkSettings(kestros::dispatch::Group& group) override;
    // No baseband to reset, no statistics and no manufacturer codes: each logs that it is not
    // supported (the reset with its reason); a manufacturer code counts as handled, so that it is
    // never dialled as a number.
    void reset(const char* reason) override;
    void flushStats() override;
    bool handleManufacturerMMI(const std::string& text, int procedure, size_t offset, uint32_t flags) override;

    // Creates and starts the trace module now (start() does it when switched on); false when
    // it could not be created. The log whose history it keeps is the installed radio-stack log.
    bool startTraceModule();

    // How a low-power entry reaches the data service: false when there is none, else the
    // completion follows with the data service's result. The default asks the daemon's data
    // service controller.
    using DataLowPowerEntry = std::function<bool(std::function<void(bool)> completion)>;
    void setDataLowPowerEntry(DataLowPowerEntry entry) { dataLowPower_ = std::move(entry); }
    bool isInLowPower() const { return inLowPower_; }

    int modelCode() const { return modelCode_; }
    const std::string& osBuildVersion() const { return osBuildVersion_; }
    QRMNotificationSender& notificationSender() { return sender_; }

private:
    struct LowPowerEntry;
    void abandonLowPowerEntry();
    void finishLowPowerEntry(const std::shared_ptr<LowPowerEntry>& entry, bool dataResult);
    void traceModuleStarted(int);
    void snapshotDone(int);
    void snapshotNow(const std::string& reason);

    std::string osBuildVersion_;
    int modelCode_ = -1;
    std::atomic<uint32_t> modelMask_{0};
    QRMNotificationSender sender_;
    std::shared_ptr<QRMLogSink> log_;
    std::unique_ptr<TraceModuleExtreme> traceModule_;
    // Expires with the module; delayed dumps test it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<NoBBRadioLink> link_;
    std::shared_ptr<RegistrationInterface> registration_;
    std::mutex lowPowerMutex_;
    std::shared_ptr<LowPowerEntry> lowPowerEntry_;
    std::atomic<bool> inLowPower_{false};
    DataLowPowerEntry dataLowPower_;
};
