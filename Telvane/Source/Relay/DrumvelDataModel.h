#pragma once
// What the relay-calling controls of both roles share: this device's identity, the record keys of
// relay accounts ("phone.services.<account>"), slot assignments ("assignments.<account>") and
// devices ("device.<device>"), the schema-version rule, the carrier-settings deep merge, the
// device and account lists that clients are shown, and the exchange of records with the other
// devices of the account (receiving batches, stamping, sealing, storing and sending writes, the
// dump-state command and the key filter of a wrist device's transport).
//
// Records live raw (sealed per record) in the phone-services domain; what a record means is up to
// the controls, which derive from this class and answer the abstract operations. Everything runs
// on the model's serial queue (the control's), except processNimbrelData, which may be called
// from any queue. Identifiers and record contents never reach a log line: keys are shown by kind,
// stamp and a short hash of their identifier.
//
// A derived control is made with fku::make_shared_ptr<Control>(...) so that it is destroyed on its
// own queue; its init_sync installs fCryptoService, fRecordSync and fMessageSync before the first
// write, batch or dump request.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/plist/Value.h"

class CarrierSettingsBase;
class NimbrelCryptoService;
class PhoneServicesControl;

namespace drumvel {
inline constexpr const char* kPhoneServicesPrefix = "phone.services.";
inline constexpr const char* kAssignmentsPrefix = "assignments.";
inline constexpr const char* kDevicePrefix = "device.";
inline constexpr const char* kMessagePrefix = "message.";
inline constexpr const char* kVVMConfigPrefix = "vvm.config.";
// The own device key before the identity-services identifier is known.
inline constexpr const char* kDeviceIdNotYetGiven = "device-id-is-not-yet-given";
inline constexpr const char* kForeignAccount = "foreign";
inline constexpr uint32_t kSchemaMinorVersion = 3;
inline constexpr int32_t kDefaultSlotCount = 5;

// Record entries.
inline constexpr const char* kVersionKey = "ver";
inline constexpr const char* kStampKey = "ts";
inline constexpr const char* kPrimaryDeviceIdKey = "primaryDeviceId";
inline constexpr const char* kPhoneNumberKey = "phoneNumber";
inline constexpr const char* kCarrierMCCKey = "carrierMCC";
inline constexpr const char* kCfgSlotsKey = "cfgSlots";
inline constexpr const char* kMaxDeviceNumberKey = "maxDeviceNumber";
inline constexpr const char* kAssignmentsKey = "assignments";
inline constexpr const char* kAccountKey = "account";
inline constexpr const char* kEnableKey = "enable";
inline constexpr const char* kHardwareKey = "hardware";

// Keys of compileDeviceListInfo's result, as the telephony client library names them.
inline constexpr const char* kPSAccountId = "kPSAccountId";
inline constexpr const char* kPSDeviceId = "kPSDeviceId";
inline constexpr const char* kPSDrumvelCalling = "kPSDrumvelCalling";
inline constexpr const char* kPSDeviceList = "kPSDeviceList";
inline constexpr const char* kPSAccountList = "kPSAccountList";
inline constexpr const char* kPSMdn = "kPSMdn";
inline constexpr const char* kPSStatus = "kPSStatus";
inline constexpr const char* kPSDeviceHardware = "kPSDeviceHardware";
inline constexpr const char* kPSPrimaryDeviceId = "kPSPrimaryDeviceId";
inline constexpr const char* kPSAccountFreeSlots = "kPSAccountFreeSlots";
inline constexpr const char* kPSMcc = "kPSMcc";

// The dump-state command the primary sends to its paired device under kMessagePrefix.
inline constexpr const char* kCommandKey = "cmd";
inline constexpr const char* kDumpStateCommand = "dumpState";
inline constexpr const char* kReasonKey = "reason";
inline constexpr const char* kDumpStateReason = "Triggered by primary device";

// The text an identifier is logged as: "#" and the first 8 hex digits of its SHA-1 ("-" when
// empty), enough to follow one record through a log without showing it.
std::string redactedId(const std::string& id);
}  // namespace drumvel

enum DrumvelDeviceType : uint32_t { kDrumvelPrimaryDevice = 0, kDrumvelSecondaryDevice = 1 };

// The working record of one account while the lists are compiled.
struct DrumvelAccountEntry {
    std::string accountId;
    std::string primaryDeviceId;
    std::optional<kestros::plist::Value> phoneNumber;
    int32_t slotCount = drumvel::kDefaultSlotCount;
    int32_t assignedCount = 0;
    std::optional<kestros::plist::Value> carrierMCC;
    uint32_t ts = 0;
};

// The outcome of one received record.
struct DrumvelUpdateEvaluation {
    bool accepted = false;
    std::optional<kestros::plist::Value> storedValue;  // raw, before the update
    std::optional<kestros::plist::Value> oldRecord;    // storedValue opened, when a dictionary
    std::optional<kestros::plist::Value> newRecord;    // the received value opened, when a dictionary
};

class DrumvelDataModel : public fku::SharedLoggable<DrumvelDataModel> {
public:
    using Value = kestros::plist::Value;
    using Record = std::optional<kestros::plist::Value>;

    ~DrumvelDataModel() override;

    // ---- what the controls answer or extend ----
    // The model's body logs the local store's keys; the controls install their services here.
    virtual void init_sync();
    // Two state lines (identifiers redacted), then the record transport's own dump.
    virtual void dumpState();
    virtual void serviceRefresh(bool userAction, bool reprovisioning) = 0;
    // A taken record of the kind (key, new record, old record; null: none). True asks for one
    // service evaluation at the end of the batch.
    virtual bool absorbNimbrelMainConfigUpdate(const std::string& key, const Record& newRecord,
                                               const Record& oldRecord) = 0;
    virtual bool absorbNimbrelDeviceConfigUpdate(const std::string& key, const Record& newRecord,
                                                 const Record& oldRecord) = 0;
    virtual bool absorbAssignmentsUpdate(const std::string& key, const Record& newRecord, const Record& oldRecord) = 0;
    // Persists fLastNimbrelVer; the primary stores it, the model and the secondary do nothing.
    virtual void saveLastNimbrelVersion() {}

    // ---- identity and keys ----
    uint32_t deviceType() const { return fDevType; }
    bool isPrimary() const { return fDevType == kDrumvelPrimaryDevice; }
    // This device's identity-services identifier. A secondary asks at once; a primary starts one
    // background fetch (process-wide) and answers none until it is back, then refreshes service.
    std::optional<std::string> getLocalDeviceId();
    std::optional<std::string> copyAccountId() const;
    // prefix + account (fAccountId when none given); none when there is no account.
    std::optional<std::string> makeKey(const std::string& prefix, const std::optional<std::string>& accountId) const;
    std::optional<std::string> makePhoneServicesKey(const std::optional<std::string>& accountId = std::nullopt) const;
    std::optional<std::string> makeAssignmentsKey(const std::optional<std::string>& accountId = std::nullopt) const;
    // "device." + the identifier (this device's when none); kDeviceIdNotYetGiven while unknown.
    std::string makeDeviceKey(const std::optional<std::string>& deviceId = std::nullopt);
    static std::string keySuffix(const std::string& key, const std::string& prefix);
    static std::string accountIdFromPhoneServicesKey(const std::string& key);
    static std::string accountIdFromRecordKey(const std::string& key);
    // 'C' account, 'A' assignments, 'D' device, '?' anything else.
    static char recordKindLetter(const std::string& key);

    // ---- schema version ----
    // "major.minor" → numbers; (0, 0) without a dot or with a bad major, (major, 0) with a bad minor.
    std::pair<uint32_t, uint32_t> parseSchemaVer(const std::string& text) const;
    // 3 on a device that cannot be primary; else the carrier's IMSConfig/MinDataSchemaVerSecondary,
    // 2 when it gives none.
    uint32_t getSchemaMajorVersion() const;
    // The version this device writes: "<major>.3".
    std::string schemaVersionText() const;
    bool validateSchemaVersion(const std::string& text, bool exact) const;

    // base with overlay merged in depth; the base unchanged when the merge fails.
    Record deepMergeDictionary(const Record& base, const Record& overlay) const;
    // The relay records of the local store; none when the domain has nothing.
    Record loadStore() const;
    static bool useDualSync() { return true; }
    static bool isNimbrelSignedIn() { return true; }
    // The device and account lists (keys drumvel::kPS*). Superseded accounts (same primary device,
    // older stamp) are removed from the local store on the way.
    Value compileDeviceListInfo();

    // ---- record exchange ----
    // A batch from a transport (changed keys, or all records when none); may be called on any
    // queue, runs later on the model's.
    void processNimbrelData(const SyncRecords& values, const SyncKeys& changedKeys);
    // Writes one record (null removes it); a record raises and persists the change counter first.
    void setValue(const std::string& key, const Record& record, bool synchronize);
    // Stamps, seals, stores locally and hands the record to the record transport.
    void storeValue(const std::string& key, const Record& record, uint32_t counter, bool synchronize);
    Record stampRecord(const Record& record, uint32_t counter) const;
    DrumvelUpdateEvaluation evaluateUpdate(const std::string& key, const Record& value,
                                           const std::optional<std::string>& secretName);
    // The key filter of a wrist device's identity-services transport; everything on a primary.
    bool isKeyForThisDevice(const std::string& key);
    // Primary only: asks the paired device to dump its state.
    void requestDumpState();
    void forceCleanUp();

    // Tests: forget that a primary's identifier fetch ran in this process.
    static void resetDeviceIdFetchForTests();
    // Tests: the channels a control uses instead of the real ones.
    void installChannelsForTests(std::shared_ptr<NimbrelCryptoService> crypto, std::unique_ptr<CallServicesSyncBase> records,
                                 std::unique_ptr<CallServicesSyncBase> messages);

protected:
    DrumvelDataModel(uint32_t devType, kestros::dispatch::QueuePtr queue, PhoneServicesControl* owner);

    // The relay-calling capability event, not forced, at the end of a batch that changed nothing.
    virtual void fireCapabilityEvent();

    // Batch steps (on the queue).
    void beginNimbrelProcessing();
    void finishNimbrelProcessing();
    void handleReceivedRecord(const std::string& key, const Record& value);
    void handlePhoneServicesRecord(const std::string& key, const Record& value);
    void handleAssignmentsRecord(const std::string& key, const Record& value);
    void handleDeviceRecord(const std::string& key, const Record& value);

    const uint32_t fDevType;
    std::optional<std::string> fSerialNumber;
    std::optional<std::string> fDeviceId;
    bool fServiceEvaluationRequired = false;
    std::unique_ptr<CallServicesSyncBase> fRecordSync;
    std::shared_ptr<NimbrelCryptoService> fCryptoService;
    std::unique_ptr<CallServicesSyncBase> fMessageSync;
    std::string fAccountId;
    std::string fPhoneNumber;
    PhoneServicesControl* fOwner;
    uint32_t fLastNimbrelVer = 0;

    // Where this device's identity-services identifier comes from (LKSConfigSync's by default);
    // called on a background queue for a primary.
    std::function<std::optional<std::string>()> fDeviceIdSource;
    // The carrier settings the schema major is read from (the process-wide ones when null).
    std::shared_ptr<const CarrierSettingsBase> fCarrierSettings;

private:
    // The take-or-ignore decision and the store and control steps of one record.
    void absorbRecord(const std::string& key, const Record& value, const std::optional<std::string>& secretName,
                      bool (DrumvelDataModel::*absorb)(const std::string&, const Record&, const Record&));
    void logReceived(const std::string& key, const Record& value, const DrumvelUpdateEvaluation& e) const;
    Record decryptRecord(const std::string& key, const Record& value, const std::optional<std::string>& secretName);
};
