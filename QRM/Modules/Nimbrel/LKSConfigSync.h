#pragma once
// The sync transport to the user's other devices over identity-services messaging. Its delegate
// keeps the device list, sends records as dictionary messages (a removal as "DeleteKey"), hands
// each newly seen device the full bootstrap information and remembers across restarts which
// devices hold it ("<service>.devices" in the device-specific no-backup domain).
//
// Logging is on "lks" and names keys only: messages carry secrets, so no value reaches a log.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "kestros/lks/Service.h"

inline constexpr const char* kDeviceSpecificNoBackupDomain = "com.quillon.telvane.device_specific_nobackup";
inline constexpr const char* kDeleteKeyMarker = "DeleteKey";
inline constexpr int64_t kLKSConfigSyncPriority = 200;

class LKSClientDelegate final : public kestros::lks::ServiceDelegate,
                                public std::enable_shared_from_this<LKSClientDelegate> {
public:
    static std::shared_ptr<LKSClientDelegate> create(std::string serviceName, std::string codeName, SyncFilter validate,
                                                     SyncCallback callback, kestros::dispatch::QueuePtr queue,
                                                     kestros::lks::EndpointPtr endpoint = nullptr);
    ~LKSClientDelegate() override;

    void update(const std::string& key, const std::optional<kestros::plist::Value>& value);
    void setBootstrapInformation(const kestros::plist::Value& information);
    void checkForBootstrapDevices();
    void sendMessageToDevice(const std::optional<std::string>& deviceId, const std::string& name,
                             const kestros::plist::Value& value);
    void sendMessage(const kestros::plist::Value& message);
    std::optional<std::string> copyVantleDeviceID() const;
    void dumpState() const;

    // Records whose key begins with prefix are taken only from the default paired device (by the
    // transport's authenticated sender); from any other device of the account they are dropped.
    // Each call adds a prefix.
    void setPairedDeviceOnlyPrefix(std::string prefix) { fPairedOnlyPrefixes.push_back(std::move(prefix)); }
    const std::vector<std::string>& bootstrappedDeviceUuids() const { return fBootstrappedDeviceUuids; }
    const std::optional<kestros::plist::Value>& bootstrapInfo() const { return fBootstrapInfo; }
    const kestros::lks::ServicePtr& service() const { return fLKSService; }

    // ServiceDelegate, on the owner's queue.
    void serviceAccountIncomingMessageFromIDContext(kestros::lks::Service&, const kestros::lks::Account&,
                                                    const kestros::plist::Value& message, const std::string& fromID,
                                                    const kestros::lks::MessageContext&) override;
    void serviceAccountIncomingDataFromIDContext(kestros::lks::Service&, const kestros::lks::Account&,
                                                 const kestros::plist::Bytes& data, const std::string& fromID,
                                                 const kestros::lks::MessageContext&) override;
    void serviceAccountIncomingUnhandledProtobufFromIDContext(kestros::lks::Service&, const kestros::lks::Account&,
                                                              const kestros::lks::Protobuf& protobuf,
                                                              const std::string& fromID,
                                                              const kestros::lks::MessageContext&) override;
    void serviceDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>& devices) override;
    void serviceAccountIdentifierDidSendWithSuccessError(kestros::lks::Service&, const kestros::lks::Account&,
                                                         const std::string& identifier, bool success,
                                                         const std::optional<kestros::Error>& error) override;
    void serviceActiveAccountsChanged(kestros::lks::Service&, const std::vector<kestros::lks::Account>& accounts) override;

private:
    LKSClientDelegate() = default;
    void start(kestros::lks::EndpointPtr endpoint);
    void devicesArrived(std::vector<kestros::lks::Device> devices, const char* what);
    void updateDevice(const kestros::lks::Device& device, const kestros::plist::Value& message);
    bool updateDeviceSet(const std::set<std::string>& destinations, const kestros::plist::Value& message,
                         std::string* identifier);
    void setupBootstrappedDevices();
    void updateBootstrappedDevices(const std::optional<std::vector<std::string>>& list);
    void addBootstrappedDevice(const std::string& uuid);
    void invokeCallbackWithDict(const SyncRecords& dict, const SyncKeys& keys);
    void logKeys(const kestros::plist::Value& message, const char* indent) const;
    // message without the paired-only records when fromID is not the default paired device.
    kestros::plist::Value fromPairedOnly(const kestros::plist::Value& message, const std::string& fromID) const;
    std::vector<std::string> fPairedOnlyPrefixes;

    std::string fServiceName;
    std::string fCodeName;
    SyncFilter fValidate;
    SyncCallback fCallback;
    kestros::dispatch::QueuePtr fQueue;
    kestros::lks::ServicePtr fLKSService;
    std::optional<kestros::plist::Value> fBootstrapInfo;
    std::vector<std::string> fBootstrappedDeviceUuids;
    std::vector<kestros::lks::Device> fConnectedDevices;
    // The initial set is read on another queue: a change heard before it lands is newer.
    bool fHeardDeviceChange = false;
    std::string fPersistedDeviceListKey;
    std::map<std::string, std::string> fSentMsgs;
};

class LKSConfigSync final : public CallServicesSyncBase {
public:
    // endpoint: the device to act for (this process's when null).
    static std::unique_ptr<LKSConfigSync> create(std::string serviceName, std::string codeName, SyncFilter validate,
                                                 kestros::lks::EndpointPtr endpoint = nullptr);
    static std::optional<std::string> copyLocalDeviceUniqueId();
    ~LKSConfigSync() override;

    void update(const std::string& key, const std::optional<kestros::plist::Value>& value) override;
    void updateComplete() override {}
    void forceCleanUp() override {}
    void setBootstrapInformation(const std::optional<kestros::plist::Value>& information) override;
    void sendMessageToDevice(const std::optional<std::string>& deviceId, const std::string& name,
                             const kestros::plist::Value& value) override;
    std::optional<std::string> copyVantleDeviceID() override;
    void startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) override;
    void forceCompleteReverseUpdate() override {}
    void dumpState() override;
    std::string copyName() override { return codeName_; }

    const std::shared_ptr<LKSClientDelegate>& delegate() const { return delegate_; }
    // See LKSClientDelegate::setPairedDeviceOnlyPrefix; applies from startSync on.
    void setPairedDeviceOnlyPrefix(std::string prefix) { pairedOnlyPrefixes_.push_back(std::move(prefix)); }

private:
    LKSConfigSync() = default;
    std::shared_ptr<LKSClientDelegate> delegate_;
    std::string serviceName_;
    std::string codeName_;
    std::optional<kestros::plist::Value> pendingBootstrapInfo_;
    SyncFilter validate_;
    std::vector<std::string> pairedOnlyPrefixes_;
    kestros::lks::EndpointPtr endpoint_;
};
