#include "QRM/Modules/Nimbrel/NimbrelConfigSync.h"

using kestros::plist::Value;
namespace cloudkv = kestros::cloudkv;

std::shared_ptr<NimbrelSync> NimbrelSync::create(SyncCallback callback, kestros::dispatch::QueuePtr queue,
                                                 std::shared_ptr<cloudkv::KeyValueStore> store) {
    std::shared_ptr<NimbrelSync> s(new NimbrelSync());
    s->fCallback = std::move(callback);
    s->fQueue = std::move(queue);
    s->fKVStore = store ? std::move(store) : cloudkv::KeyValueStore::defaultStore();
    std::weak_ptr<NimbrelSync> weak = s;
    s->identityToken_ = s->fKVStore->addIdentityObserver([weak] {
        if (auto self = weak.lock()) self->accountAvailabilityChanged();
    });
    s->changeToken_ = s->fKVStore->addObserver([weak](const Value& info) {
        if (auto self = weak.lock()) self->storeDidChange(info);
    });
    FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "NimbrelSync created";
    return s;
}

NimbrelSync::~NimbrelSync() {
    FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "NimbrelSync dealloc";
    fKVStore->removeObserver(changeToken_);
    fKVStore->removeObserver(identityToken_);
}

void NimbrelSync::updateNimbrelKey(const std::string& key, const std::optional<Value>& value) {
    FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "updateNimbrelKey, add:'" << syncLogName(key) << "'";
    if (value) fKVStore->setObject(key, *value);
    else fKVStore->removeObject(key);
}

void NimbrelSync::updateNimbrelComplete() {
    bool ok = fKVStore->synchronize();
    FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "updateNimbrelComplete, result:" << (ok ? "succeed" : "failed");
}

void NimbrelSync::forceCleanUp() {
    Value content = fKVStore->dictionaryRepresentation();
    if (content.size() == 0) return;
    kestros::plist::Array keys;
    for (auto& [k, v] : content.entries()) keys.append(k);
    // The owner hears of every removal before the store loses the records.
    invokeCallbackWithDict(std::nullopt, keys.freeze());
    for (auto& [k, v] : content.entries()) {
        FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "remove from nimbrel " << syncLogName(k);
        fKVStore->removeObject(k);
    }
    bool ok = fKVStore->synchronize();
    FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "forceCleanUp complete (" << (ok ? 1 : 0) << ")";
}

void NimbrelSync::forceCompleteReverseUpdate() {
    Value content = fKVStore->dictionaryRepresentation();
    FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "forceCompleteReverseUpdate:" << content.size() << " record(s)";
    invokeCallbackWithDict(content, std::nullopt);
}

void NimbrelSync::storeDidChange(const Value& userInfo) {
    Value content = fKVStore->dictionaryRepresentation();
    // Record values may be secrets: the notification is logged by its keys only.
    FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "storeDidChange, '" << userInfo.size() << " entries'";
    if (!userInfo.isDictionary() || userInfo.size() == 0) {
        FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "storeDidChange, empty userInfo dictionary - skip update";
        return;
    }
    const Value* reason = userInfo.get(cloudkv::kChangeReasonKey);
    if (!reason || !reason->isNumber()) {
        FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "storeDidChange, reason could not be determined - skip update";
        return;
    }
    const uint64_t r = reason->asUInt64();
    FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "storeDidChange, reason for change: " << r;
    switch (r) {
    case cloudkv::kServerChange:
    case cloudkv::kInitialSyncChange: {
        SyncKeys keys;
        if (auto k = userInfo.getArray(cloudkv::kChangedKeysKey)) keys = *k;
        invokeCallbackWithDict(content, keys);
        break;
    }
    case cloudkv::kQuotaViolationChange:
        FKU_LOG(nimbrelLogger(), fku::level::kInfo)
            << "storeDidChange, NSUbiquitousKeyValueStoreQuotaViolationChange, not implemented";
        break;
    case cloudkv::kAccountChange:
        FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "storeDidChange, NSUbiquitousKeyValueStoreAccountChange, not implemented";
        break;
    default:
        FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "storeDidChange, unknown reason for change " << r << " - skip update";
    }
}

void NimbrelSync::accountAvailabilityChanged() {
    FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "accountAvailabilityChanged, nft:'identity changed'";
}

void NimbrelSync::invokeCallbackWithDict(const SyncRecords& dict, const SyncKeys& keys) {
    std::weak_ptr<NimbrelSync> weak = weak_from_this();
    fQueue->async([weak, dict, keys] {
        auto self = weak.lock();
        if (self && self->fCallback) self->fCallback(dict, keys);
    });
}

std::unique_ptr<NimbrelConfigSync> NimbrelConfigSync::create(std::shared_ptr<cloudkv::KeyValueStore> store) {
    std::unique_ptr<NimbrelConfigSync> s(new NimbrelConfigSync());
    s->store_ = std::move(store);
    return s;
}

void NimbrelConfigSync::update(const std::string& key, const std::optional<Value>& value) {
    if (sync_) sync_->updateNimbrelKey(key, value);
}
void NimbrelConfigSync::updateComplete() {
    if (sync_) sync_->updateNimbrelComplete();
}
void NimbrelConfigSync::forceCleanUp() {
    if (sync_) sync_->forceCleanUp();
}
void NimbrelConfigSync::forceCompleteReverseUpdate() {
    if (sync_) sync_->forceCompleteReverseUpdate();
}
void NimbrelConfigSync::startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) {
    sync_ = NimbrelSync::create(std::move(callback), std::move(queue), store_);
}
