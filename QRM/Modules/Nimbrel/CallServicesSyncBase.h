#pragma once
// The sync transports that keep relay-calling records in step between the devices of one account,
// and the three that only compose others: a dual (writes go to both, what arrives on one is
// forwarded to the other), a filtered view and a splitter shared by several consumers.
//
// An update is (records, changedKeys): with changedKeys, each string entry names a changed record
// whose value is in records (absent: removed); without, records is a full snapshot. Everything
// runs on the owner's serial queue, the one given to startSync.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/plist/Value.h"

using SyncRecords = std::optional<kestros::plist::Value>;  // dictionary or none
using SyncKeys = std::optional<kestros::plist::Value>;     // array or none
using SyncCallback = std::function<void(const SyncRecords& records, const SyncKeys& changedKeys)>;
using SyncFilter = std::function<bool(const std::string& key, const std::optional<kestros::plist::Value>& value)>;

// How the transports log a record key or a device id: what follows a key's last '.' or ':' (an
// account or a device identifier), or a bare id, shows as "#" and 8 hex digits of its SHA-1, so
// that one record or device can be followed through a log without being named.
std::string syncLogName(const std::string& keyOrId);

class CallServicesSyncBase {
public:
    virtual ~CallServicesSyncBase() = default;
    virtual void update(const std::string& key, const std::optional<kestros::plist::Value>& value) = 0;
    virtual void updateComplete() = 0;
    virtual void forceCleanUp() = 0;
    virtual void setBootstrapInformation(const std::optional<kestros::plist::Value>& information) = 0;
    virtual void sendMessageToDevice(const std::optional<std::string>& deviceId, const std::string& name,
                                     const kestros::plist::Value& value) = 0;
    virtual std::optional<std::string> copyVantleDeviceID() = 0;
    virtual void startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) = 0;
    virtual void forceCompleteReverseUpdate() = 0;
    virtual void dumpState() = 0;
    virtual std::string copyName() = 0;
};

// The (key, value) pairs an update stands for.
std::vector<std::pair<std::string, std::optional<kestros::plist::Value>>> syncRecordPairs(const SyncRecords& records,
                                                                                          const SyncKeys& changedKeys);
// The "nmbl" logger of the framework and the cloud transport.
fku::StaticLogger nimbrelLogger();

class DariZudazuziRualSync final : public CallServicesSyncBase {
public:
    static std::unique_ptr<DariZudazuziRualSync> create(std::unique_ptr<CallServicesSyncBase> first,
                                                        std::unique_ptr<CallServicesSyncBase> second,
                                                        SyncFilter forwardFilter);
    void update(const std::string& key, const std::optional<kestros::plist::Value>& value) override;
    void updateComplete() override;
    void forceCleanUp() override;
    void setBootstrapInformation(const std::optional<kestros::plist::Value>& information) override;
    void sendMessageToDevice(const std::optional<std::string>& deviceId, const std::string& name,
                             const kestros::plist::Value& value) override;
    std::optional<std::string> copyVantleDeviceID() override;
    void startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) override;
    void forceCompleteReverseUpdate() override;
    void dumpState() override;
    std::string copyName() override;

private:
    DariZudazuziRualSync() = default;
    static SyncCallback forwarding(std::weak_ptr<CallServicesSyncBase> from, std::weak_ptr<CallServicesSyncBase> to,
                                   SyncFilter filter, SyncCallback owner);
    std::shared_ptr<CallServicesSyncBase> first_, second_;
    SyncFilter forwardFilter_;
};

// Passes every call to the transport it wraps; the views below change only what they must.
class CallServicesSyncForwarder : public CallServicesSyncBase {
public:
    void update(const std::string& key, const std::optional<kestros::plist::Value>& value) override;
    void updateComplete() override;
    void forceCleanUp() override;
    void setBootstrapInformation(const std::optional<kestros::plist::Value>& information) override;
    void sendMessageToDevice(const std::optional<std::string>& deviceId, const std::string& name,
                             const kestros::plist::Value& value) override;
    std::optional<std::string> copyVantleDeviceID() override;
    void forceCompleteReverseUpdate() override;
    void dumpState() override;

protected:
    CallServicesSyncForwarder() = default;
    std::shared_ptr<CallServicesSyncBase> inner_;
};

class CallServicesFilteredSync final : public CallServicesSyncForwarder {
public:
    static std::unique_ptr<CallServicesFilteredSync> create(std::shared_ptr<CallServicesSyncBase> inner,
                                                            std::string name, SyncFilter filter);
    void startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) override;
    std::string copyName() override;

private:
    CallServicesFilteredSync() = default;
    SyncFilter filter_;
    std::string name_;
};

class CallServicesSyncSplitter final : public CallServicesSyncForwarder,
                                       public std::enable_shared_from_this<CallServicesSyncSplitter> {
public:
    static std::shared_ptr<CallServicesSyncSplitter> create(std::unique_ptr<CallServicesSyncBase> inner,
                                                            std::string name);
    void setBootstrapInformation(const std::optional<kestros::plist::Value>& information) override;
    // A second start on another queue is a programming error ("fQueue == queue").
    void startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) override;
    std::string copyName() override;

private:
    CallServicesSyncSplitter() = default;
    kestros::dispatch::QueuePtr fQueue;
    std::vector<SyncCallback> callbacks_;
    std::optional<kestros::plist::Value> bootstrapInfo_;
    std::string name_;
};
