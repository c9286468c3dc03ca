#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Assert.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"

using kestros::plist::Value;

// Made per use: the daemon's log server may be replaced (tests), and a kept logger would keep
// writing to the old one.
fku::StaticLogger nimbrelLogger() { return makeStaticLogger("nmbl"); }

std::vector<std::pair<std::string, std::optional<Value>>> syncRecordPairs(const SyncRecords& records,
                                                                          const SyncKeys& changedKeys) {
    std::vector<std::pair<std::string, std::optional<Value>>> out;
    auto valueOf = [&](const std::string& key) -> std::optional<Value> {
        if (!records || !records->isDictionary()) return std::nullopt;
        const Value* v = records->get(key);
        if (!v || v->isNull()) return std::nullopt;
        return *v;
    };
    if (changedKeys) {
        if (changedKeys->isArray())
            for (auto& k : changedKeys->elements())
                if (k.isString()) out.emplace_back(k.stringValue(), valueOf(k.stringValue()));
    } else if (records && records->isDictionary()) {
        for (auto& [k, v] : records->entries()) out.emplace_back(k, v);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Dual

std::unique_ptr<DariZudazuziRualSync> DariZudazuziRualSync::create(std::unique_ptr<CallServicesSyncBase> first,
                                                                    std::unique_ptr<CallServicesSyncBase> second,
                                                                    SyncFilter forwardFilter) {
    std::unique_ptr<DariZudazuziRualSync> d(new DariZudazuziRualSync());
    d->first_ = std::move(first);
    d->second_ = std::move(second);
    d->forwardFilter_ = std::move(forwardFilter);
    return d;
}

void DariZudazuziRualSync::update(const std::string& key, const std::optional<Value>& value) {
    first_->update(key, value);
    second_->update(key, value);
}
void DariZudazuziRualSync::updateComplete() {
    first_->updateComplete();
    second_->updateComplete();
}
void DariZudazuziRualSync::forceCleanUp() {
    first_->forceCleanUp();
    second_->forceCleanUp();
}
void DariZudazuziRualSync::setBootstrapInformation(const std::optional<Value>& information) {
    first_->setBootstrapInformation(information);
    second_->setBootstrapInformation(information);
}
void DariZudazuziRualSync::sendMessageToDevice(const std::optional<std::string>& deviceId, const std::string& name,
                                               const Value& value) {
    first_->sendMessageToDevice(deviceId, name, value);
    second_->sendMessageToDevice(deviceId, name, value);
}
std::optional<std::string> DariZudazuziRualSync::copyVantleDeviceID() {
    if (auto id = first_->copyVantleDeviceID()) return id;
    return second_->copyVantleDeviceID();
}
void DariZudazuziRualSync::forceCompleteReverseUpdate() {
    first_->forceCompleteReverseUpdate();
    second_->forceCompleteReverseUpdate();
}
void DariZudazuziRualSync::dumpState() {
    first_->dumpState();
    second_->dumpState();
}
std::string DariZudazuziRualSync::copyName() { return "Dual(" + first_->copyName() + "+" + second_->copyName() + ")"; }

SyncCallback DariZudazuziRualSync::forwarding(std::weak_ptr<CallServicesSyncBase> from,
                                              std::weak_ptr<CallServicesSyncBase> to, SyncFilter filter,
                                              SyncCallback owner) {
    return [from, to, filter, owner](const SyncRecords& records, const SyncKeys& changedKeys) {
        auto other = to.lock();
        auto self = from.lock();
        if (!other || !self) return;
        FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "Received update on transport " << self->copyName();
        size_t forwarded = 0;
        for (auto& [k, v] : syncRecordPairs(records, changedKeys)) {
            if (filter && !filter(k, v)) continue;
            other->update(k, v);
            ++forwarded;
        }
        if (forwarded) other->updateComplete();
        FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "Forwarded " << forwarded << " record(s) to "
                                                    << other->copyName();
        if (owner) owner(records, changedKeys);
    };
}

void DariZudazuziRualSync::startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) {
    first_->startSync(queue, forwarding(first_, second_, forwardFilter_, callback));
    second_->startSync(queue, forwarding(second_, first_, forwardFilter_, callback));
}

// ---------------------------------------------------------------------------------------------
// Forwarder

void CallServicesSyncForwarder::update(const std::string& key, const std::optional<Value>& value) {
    inner_->update(key, value);
}
void CallServicesSyncForwarder::updateComplete() { inner_->updateComplete(); }
void CallServicesSyncForwarder::forceCleanUp() { inner_->forceCleanUp(); }
void CallServicesSyncForwarder::setBootstrapInformation(const std::optional<Value>& information) {
    inner_->setBootstrapInformation(information);
}
void CallServicesSyncForwarder::sendMessageToDevice(const std::optional<std::string>& deviceId,
                                                    const std::string& name, const Value& value) {
    inner_->sendMessageToDevice(deviceId, name, value);
}
std::optional<std::string> CallServicesSyncForwarder::copyVantleDeviceID() { return inner_->copyVantleDeviceID(); }
void CallServicesSyncForwarder::forceCompleteReverseUpdate() { inner_->forceCompleteReverseUpdate(); }
void CallServicesSyncForwarder::dumpState() { inner_->dumpState(); }

// ---------------------------------------------------------------------------------------------
// Filtered view

std::unique_ptr<CallServicesFilteredSync> CallServicesFilteredSync::create(std::shared_ptr<CallServicesSyncBase> inner,
                                                                            std::string name, SyncFilter filter) {
    std::unique_ptr<CallServicesFilteredSync> f(new CallServicesFilteredSync());
    f->inner_ = std::move(inner);
    f->name_ = std::move(name);
    f->filter_ = std::move(filter);
    return f;
}

std::string CallServicesFilteredSync::copyName() { return inner_->copyName() + "(filtered:" + name_ + ")"; }

void CallServicesFilteredSync::startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) {
    std::weak_ptr<CallServicesSyncBase> inner = inner_;
    auto filter = filter_;
    auto name = name_;
    inner_->startSync(queue, [inner, filter, name, callback](const SyncRecords& records, const SyncKeys& changedKeys) {
        auto in = inner.lock();
        const std::string myName = in ? in->copyName() + "(filtered:" + name + ")" : name;
        auto valueOf = [&](const std::string& key) -> std::optional<Value> {
            if (!records || !records->isDictionary()) return std::nullopt;
            const Value* v = records->get(key);
            if (!v) return std::nullopt;
            return *v;
        };
        std::optional<kestros::plist::Array> keys;
        if (changedKeys) {
            keys.emplace();
            if (changedKeys->isArray())
                for (auto& k : changedKeys->elements())
                    if (k.isString() && filter(k.stringValue(), valueOf(k.stringValue()))) keys->append(k);
        }
        std::optional<kestros::plist::Dictionary> dict;
        if (records && records->isDictionary()) {
            dict.emplace();
            for (auto& [k, v] : records->entries())
                if (filter(k, v)) dict->set(k, v);
        }
        if (keys && keys->size() > 0) {
            FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "Received " << keys->size() << " record(s) for " << myName;
            if (callback) callback(dict ? SyncRecords(dict->freeze()) : std::nullopt, keys->freeze());
            return;
        }
        FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "Received " << 0 << " record(s) for " << myName << " - ignored";
    });
}

// ---------------------------------------------------------------------------------------------
// Splitter

std::shared_ptr<CallServicesSyncSplitter> CallServicesSyncSplitter::create(std::unique_ptr<CallServicesSyncBase> inner,
                                                                           std::string name) {
    std::shared_ptr<CallServicesSyncSplitter> s(new CallServicesSyncSplitter());
    s->inner_ = std::move(inner);
    s->name_ = std::move(name);
    return s;
}

std::string CallServicesSyncSplitter::copyName() { return "splitter(" + name_ + ")->" + inner_->copyName(); }

void CallServicesSyncSplitter::setBootstrapInformation(const std::optional<Value>& information) {
    if (!bootstrapInfo_) {
        bootstrapInfo_ = information;
        inner_->setBootstrapInformation(information);
        return;
    }
    if (!information || !information->isDictionary() || information->size() == 0) return;
    kestros::plist::Dictionary merged(*bootstrapInfo_);
    for (auto& [k, v] : information->entries())
        if (!merged.get(k)) merged.set(k, v);
    bootstrapInfo_ = merged.freeze();
    inner_->setBootstrapInformation(bootstrapInfo_);
}

void CallServicesSyncSplitter::startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) {
    callbacks_.push_back(std::move(callback));
    if (fQueue) {
        // Every consumer must deliver on the one queue the transport was started with.
        if (fQueue != queue)
            kestros::assertionFailed(std::string("Assertion failure: ( fQueue == queue ), function startSync, in file ") +
                                     __FILE__ + ", line: " + std::to_string(__LINE__));
        return;
    }
    fQueue = queue;
    std::weak_ptr<CallServicesSyncBase> inner = inner_;
    // Weak both ways: the splitter owns the transport that holds this callback, so a strong
    // reference would keep the pair alive for ever.
    std::weak_ptr<CallServicesSyncSplitter> weak = shared_from_this();
    inner_->startSync(queue, [weak, inner](const SyncRecords& records, const SyncKeys& changedKeys) {
        auto self = weak.lock();
        if (!self || inner.expired()) return;
        size_t n = changedKeys && changedKeys->isArray() ? changedKeys->size() : 0;
        FKU_LOG(nimbrelLogger(), fku::level::kInfo) << "Received " << n << " record(s) for " << self->copyName();
        auto callbacks = self->callbacks_;
        for (auto& cb : callbacks)
            if (cb) cb(records, changedKeys);
    });
}

std::string syncLogName(const std::string& keyOrId) {
    const size_t cut = keyOrId.find_last_of(".:");
    const std::string head = cut == std::string::npos ? "" : keyOrId.substr(0, cut + 1);
    const std::string id = cut == std::string::npos ? keyOrId : keyOrId.substr(cut + 1);
    if (id.empty()) return keyOrId;
    using namespace kestros::security;
    return head + "#" + hexEncode(digest(DigestAlgorithm::Sha1, id)).substr(0, 8);
}
