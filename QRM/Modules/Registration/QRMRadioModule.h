#pragma once
// The radio module the daemon holds for the life of the process, reduced to what the logging,
// trace, start-up and client-service code use of it so far. Operations other than start and the
// data service have neutral bodies here, so that a module (or a test stand-in) overrides only
// what it supports.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/plist/Value.h"

class AudioRoutingModel;
class BatteryMeasurementModel;
class DataServiceInterface;
class PhoneBookModel;
class RegistrationInterface;
class SettingsModel;
class SimModel;
class SimToolkitModel;
class TraceModuleExtreme;

class QRMRadioModule {
public:
    // Called as completion(1, context, notificationId) once the radio stack is in low power; any
    // other first argument means the entry was not acknowledged.
    using LowPowerCompletion = void (*)(int result, void* context, intptr_t notificationId);

    virtual ~QRMRadioModule();
    // Called once, right after creation, with the identified model code and the device texts.
    virtual void start(int modelCode, const std::string& model, const std::string& machine) = 0;
    // None while the module has no data service.
    virtual std::shared_ptr<DataServiceInterface> getDataService() = 0;
    virtual std::string getOsVersion() = 0;
    virtual std::string getFirmwareVersion() = 0;

    // The radio model bits (25 used); 0 here.
    virtual uint32_t getModelMask();
    virtual std::string getDeviceSoftwareVersion();
    // The radio's own device identity (its IMEI); empty here.
    virtual std::string getDeviceId();
    // A retained dictionary of the mobile-equipment identities, or none.
    virtual std::optional<kestros::plist::Value> copyMobileEquipmentInfo();

    // Start-up switches: the layer-1 trace arguments (may be null) and modem-reset detection.
    virtual void setLowLevelTrace(const char* arguments);
    virtual void setDisableModemResetDetect(bool disable);

    // Low power. enterLowPower: true when the request was accepted; the completion then follows
    // later on another queue, never inside the call.
    virtual bool canEnterLowPower();
    virtual bool enterLowPower(LowPowerCompletion completion, void* context, intptr_t notificationId);
    virtual void exitLowPower();
    virtual void powerOff();

    // A state dump with logs (a trace snapshot on modules with a trace module); a null or empty
    // reason is taken as "no reason". Returns at once; the snapshot runs on the trace module's
    // queue.
    virtual void requestDumpState(const char* reason, bool terminate, int delayMilliseconds, int flags);
    // The state dump itself (log lines only).
    virtual void dumpState(const std::string& reason);
    // Attaches text to the last dump as its explanation.
    virtual void addReasonToLastDump(const std::string& text);

    // Trace properties of the named trace ("QRMLog", "TelephonyLog", or a module-level name such
    // as "signalstrength"); false when nothing answered. The set waits for the trace module's
    // queue, bounded by a time-out (false when it passed).
    virtual bool getTraceProperty(const std::string& traceName, const std::string& key, std::string& value);
    virtual bool setTraceProperty(const std::string& traceName, const std::string& key, const std::string& value);
    // setTraceProperty(traceName, "enabled", "true" or "false").
    virtual bool setTraceEnabled(const std::string& traceName, bool enabled);

    // The module's trace module, or null.
    virtual TraceModuleExtreme* getTraceModule();

    // The radio's models; none here.
    virtual std::shared_ptr<SimModel> getSimModel();
    virtual std::shared_ptr<SettingsModel> getSettingsModel();
    virtual std::shared_ptr<BatteryMeasurementModel> getBatteryMeasurementModel();
    virtual std::shared_ptr<PhoneBookModel> getPhoneBookModel();
    virtual std::shared_ptr<RegistrationInterface> getRegistrationModel();
    virtual std::shared_ptr<SimToolkitModel> getSimToolkitModel();
    virtual std::shared_ptr<AudioRoutingModel> getAudioRoutingModel();

    // The radio's test mode; false (outputs untouched) when not supported.
    virtual bool getTestMode(uint32_t& mode, uint32_t& options);
    virtual void setTestMode(uint32_t mode, uint32_t options);
    // True when the radio is in the operating mode (8: camp-only).
    virtual bool inOperatingMode(int mode);

    // Packet-data switches of the radio; without support the queries answer true.
    virtual bool isFastDormancySupportEnabled();
    virtual void enableFastDormancySupport(bool enabled, bool persist);
    virtual void forceFastDormancyAfterDelay();
    // Holds fast dormancy off while a client needs the radio awake; the restart re-arms the
    // dormancy timer once nothing holds it.
    virtual void suspendFastDormancy(bool suspend);
    virtual void restartFastDormancyTimer();
    // Where the radio hands its internal notifications (number, values); an empty one stops it.
    using EventSender = std::function<void(int32_t number, const std::vector<int32_t>& values)>;
    virtual void setEventSender(EventSender sender);
    // Moves the data account to the current subscription.
    virtual void migrateDataAccount(const std::string& reason, int flags);
    virtual bool getCellularDataIsEnabledByUser();
    virtual bool getCellularDataIsEnabled();
    virtual void setCellularDataIsEnabled(bool enabled, bool persist);
    virtual std::vector<std::string> getSubscriberID();
    virtual bool hasCellularDataBeenUsedForSubscriberIDs(const std::vector<std::string>& ids);
    // A dictionary for the cellular-data-plan service, or none.
    virtual std::optional<kestros::plist::Value> copyCellularDataPlanDeviceInfo();
    // Work is entered into the group; the caller waits for it (bounded).
    virtual void resetNetworkSettings(kestros::dispatch::Group& group);
    // What the dialled service codes ask of the radio stack: a reset with its reason, a flush of
    // the radio statistics, and the manufacturer's own diagnostic codes (true when handled).
    virtual void reset(const char* reason);
    virtual void flushStats();
    virtual bool handleManufacturerMMI(const std::string& text, int procedure, size_t offset, uint32_t flags);
};
