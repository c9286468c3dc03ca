#pragma once
// The sync transport that keeps records in the account's cloud key-value store, where every
// device of the account sees them: one record is one key of the store.
#include <memory>
#include <optional>
#include <string>

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "kestros/cloudkv/KeyValueStore.h"

class NimbrelSync : public std::enable_shared_from_this<NimbrelSync> {
public:
    static std::shared_ptr<NimbrelSync> create(SyncCallback callback, kestros::dispatch::QueuePtr queue,
                                               std::shared_ptr<kestros::cloudkv::KeyValueStore> store = nullptr);
    ~NimbrelSync();

    void updateNimbrelKey(const std::string& key, const std::optional<kestros::plist::Value>& value);
    void updateNimbrelComplete();
    void forceCleanUp();
    void forceCompleteReverseUpdate();
    // Change notifications of the store, from any thread.
    void storeDidChange(const kestros::plist::Value& userInfo);
    void accountAvailabilityChanged();

private:
    NimbrelSync() = default;
    void invokeCallbackWithDict(const SyncRecords& dict, const SyncKeys& keys);

    std::shared_ptr<kestros::cloudkv::KeyValueStore> fKVStore;
    kestros::dispatch::QueuePtr fQueue;
    SyncCallback fCallback;
    int changeToken_ = -1;
    int identityToken_ = -1;
};

class NimbrelConfigSync final : public CallServicesSyncBase {
public:
    // store: the account's store (the default one when null).
    static std::unique_ptr<NimbrelConfigSync> create(std::shared_ptr<kestros::cloudkv::KeyValueStore> store = nullptr);

    void update(const std::string& key, const std::optional<kestros::plist::Value>& value) override;
    void updateComplete() override;
    void forceCleanUp() override;
    void setBootstrapInformation(const std::optional<kestros::plist::Value>&) override {}
    void sendMessageToDevice(const std::optional<std::string>&, const std::string&, const kestros::plist::Value&) override {}
    std::optional<std::string> copyVantleDeviceID() override { return std::nullopt; }
    void startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) override;
    void forceCompleteReverseUpdate() override;
    void dumpState() override {}
    std::string copyName() override { return "KVS"; }

private:
    NimbrelConfigSync() = default;
    std::shared_ptr<NimbrelSync> sync_;
    std::shared_ptr<kestros::cloudkv::KeyValueStore> store_;
};
