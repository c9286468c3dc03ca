#include "QRM/Modules/Nimbrel/LKSConfigSync.h"

#include <algorithm>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/prefs/Preferences.h"

using kestros::plist::Value;
namespace lks = kestros::lks;
namespace prefs = kestros::prefs;

namespace {

fku::StaticLogger logger() { return makeStaticLogger("lks"); }

#define LKS_LOG(lvl) FKU_LOG(logger(), lvl) << fCodeName

std::set<std::string> sCreateDestinationSet(const std::vector<lks::Device>& devices, const std::string& codeName) {
    std::set<std::string> out;
    for (auto& d : devices) {
        if (auto id = lks::LKSCopyIDForDevice(d)) out.insert(*id);
        else FKU_LOG(logger(), fku::level::kInfo) << codeName << " LKSCopyForDevice returned nil in sCreateDestinationSet";
    }
    return out;
}

std::string deviceFields(const lks::Device& d) {
    return " uuid=" + syncLogName(d.uniqueIDOverride()) + " name=" + d.name() + " model=" + d.modelIdentifier();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Delegate

std::shared_ptr<LKSClientDelegate> LKSClientDelegate::create(std::string serviceName, std::string codeName,
                                                             SyncFilter validate, SyncCallback callback,
                                                             kestros::dispatch::QueuePtr queue,
                                                             lks::EndpointPtr endpoint) {
    std::shared_ptr<LKSClientDelegate> d(new LKSClientDelegate());
    d->fServiceName = std::move(serviceName);
    d->fCodeName = std::move(codeName);
    d->fValidate = std::move(validate);
    d->fCallback = std::move(callback);
    d->fQueue = std::move(queue);
    d->fPersistedDeviceListKey = d->fServiceName + ".devices";
    d->start(std::move(endpoint));
    return d;
}

void LKSClientDelegate::start(lks::EndpointPtr endpoint) {
    fLKSService = endpoint ? lks::Service::create(fServiceName, endpoint) : lks::Service::create(fServiceName);
    fLKSService->addDelegate(weak_from_this(), fQueue);
    setupBootstrappedDevices();
    std::weak_ptr<LKSClientDelegate> weak = weak_from_this();
    auto service = fLKSService;
    auto queue = fQueue;
    kestros::dispatch::Queue::global()->async([weak, service, queue] {
        auto devices = service->devices();
        queue->async([weak, devices] {
            auto self = weak.lock();
            if (self && !self->fHeardDeviceChange) self->devicesArrived(devices, " Initial set of devices: ");
        });
    });
}

LKSClientDelegate::~LKSClientDelegate() {
    if (fLKSService) fLKSService->removeDelegate(this);
}

void LKSClientDelegate::devicesArrived(std::vector<lks::Device> devices, const char* what) {
    LKS_LOG(fku::level::kInfo) << what << devices.size() << " devices";
    for (auto& d : devices) LKS_LOG(fku::level::kInfo) << "    " << deviceFields(d);
    fConnectedDevices = std::move(devices);
    checkForBootstrapDevices();
}

void LKSClientDelegate::setupBootstrappedDevices() {
    fBootstrappedDeviceUuids.clear();
    auto v = prefs::copyValue(fPersistedDeviceListKey, kDeviceSpecificNoBackupDomain, prefs::kCurrentUser,
                              prefs::kAnyHost);
    if (v && v->isArray())
        for (auto& e : v->elements())
            if (e.isString()) fBootstrappedDeviceUuids.push_back(e.stringValue());
    LKS_LOG(fku::level::kInfo) << " Initial set of bootstrapped uuids:" << fBootstrappedDeviceUuids.size() << " devices";
    for (auto& id : fBootstrappedDeviceUuids) LKS_LOG(fku::level::kInfo) << "     " << syncLogName(id);
}

void LKSClientDelegate::updateBootstrappedDevices(const std::optional<std::vector<std::string>>& list) {
    fBootstrappedDeviceUuids = list.value_or(std::vector<std::string>{});
    std::optional<Value> stored;
    if (list) {
        kestros::plist::Array a;
        for (auto& id : *list) a.append(id);
        stored = a.freeze();
    }
    prefs::setValue(fPersistedDeviceListKey, stored, kDeviceSpecificNoBackupDomain, prefs::kCurrentUser, prefs::kAnyHost);
    prefs::synchronize(kDeviceSpecificNoBackupDomain, prefs::kCurrentUser, prefs::kAnyHost);
}

void LKSClientDelegate::addBootstrappedDevice(const std::string& uuid) {
    if (std::find(fBootstrappedDeviceUuids.begin(), fBootstrappedDeviceUuids.end(), uuid) != fBootstrappedDeviceUuids.end())
        return;
    auto list = fBootstrappedDeviceUuids;
    list.push_back(uuid);
    updateBootstrappedDevices(list);
}

void LKSClientDelegate::update(const std::string& key, const std::optional<Value>& value) {
    if (fValidate && !fValidate(key, std::nullopt)) return;
    LKS_LOG(fku::level::kInfo) << " Updating record: " << syncLogName(key);
    Value message = Value::dictionary({{key, value ? *value : Value(kDeleteKeyMarker)}});
    auto destinations = sCreateDestinationSet(fConnectedDevices, fCodeName);
    if (fBootstrapInfo) {
        kestros::plist::Dictionary info(*fBootstrapInfo);
        if (value) info.set(key, *value);
        else info.remove(key);
        fBootstrapInfo = info.freeze();
        updateBootstrappedDevices(std::nullopt);
    }
    std::string identifier;
    bool sent = updateDeviceSet(destinations, message, &identifier);
    if (sent && fBootstrapInfo)
        for (auto& d : fConnectedDevices) fSentMsgs[d.uniqueIDOverride()] = identifier;
}

void LKSClientDelegate::setBootstrapInformation(const Value& information) {
    LKS_LOG(fku::level::kInfo) << " Bootstrap info set (" << information.size() << " record(s))";
    kestros::plist::Dictionary accepted;
    if (information.isDictionary())
        for (auto& [k, v] : information.entries())
            if (!fValidate || fValidate(k, std::nullopt)) accepted.set(k, v);
    fBootstrapInfo = accepted.freeze();
    checkForBootstrapDevices();
}

void LKSClientDelegate::checkForBootstrapDevices() {
    if (!fBootstrapInfo) {
        LKS_LOG(fku::level::kInfo) << " No bootstrap info, no need to update remote devices";
        return;
    }
    if (fConnectedDevices.empty()) {
        LKS_LOG(fku::level::kInfo) << " No connected devices; no need to send any updates.";
        return;
    }
    bool nothingToSend = fBootstrapInfo->size() == 0;
    if (nothingToSend) LKS_LOG(fku::level::kInfo) << " Bootstrap info still empty, no need to update remote devices";
    auto devices = fConnectedDevices;
    for (auto& d : devices) {
        const auto& id = d.uniqueIDOverride();
        if (std::find(fBootstrappedDeviceUuids.begin(), fBootstrappedDeviceUuids.end(), id) !=
            fBootstrappedDeviceUuids.end()) {
            LKS_LOG(fku::level::kDebug) << " Skipping device, will not send bootstrap info; " << deviceFields(d);
            continue;
        }
        LKS_LOG(fku::level::kInfo) << " New bootstrapped device detected!" << deviceFields(d);
        if (nothingToSend) addBootstrappedDevice(id);
        else updateDevice(d, *fBootstrapInfo);
    }
}

void LKSClientDelegate::updateDevice(const lks::Device& device, const Value& message) {
    std::set<std::string> destinations;
    if (auto id = lks::LKSCopyIDForDevice(device)) destinations.insert(*id);
    else LKS_LOG(fku::level::kInfo) << " LKSCopyForDevice returned nil in withMessage";
    std::string identifier;
    if (updateDeviceSet(destinations, message, &identifier) && fBootstrapInfo)
        fSentMsgs[device.uniqueIDOverride()] = identifier;
}

void LKSClientDelegate::sendMessage(const Value& message) {
    LKS_LOG(fku::level::kInfo) << " Sending message: " << message.size() << " key(s)";
    updateDeviceSet(sCreateDestinationSet(fConnectedDevices, fCodeName), message, nullptr);
}

void LKSClientDelegate::sendMessageToDevice(const std::optional<std::string>& deviceId, const std::string& name,
                                            const Value& value) {
    std::set<std::string> destinations;
    for (auto& d : fConnectedDevices)
        if (!deviceId || d.uniqueIDOverride() == *deviceId)
            if (auto id = lks::LKSCopyIDForDevice(d)) destinations.insert(*id);
    const std::string shown = deviceId ? syncLogName(*deviceId) : "(all)";
    if (destinations.empty()) {
        LKS_LOG(fku::level::kInfo) << " No destination found for message '" << name << "' to device: " << shown;
        return;
    }
    LKS_LOG(fku::level::kInfo) << " Sending message '" << name << "' to device: " << shown;
    updateDeviceSet(destinations, Value::dictionary({{name, value}}), nullptr);
}

bool LKSClientDelegate::updateDeviceSet(const std::set<std::string>& destinations, const Value& message,
                                        std::string* identifier) {
    if (destinations.empty()) {
        LKS_LOG(fku::level::kWarning) << " Skipping update because no devices were specified.";
        return false;
    }
    LKS_LOG(fku::level::kInfo) << " Updating " << destinations.size() << " devices with message (" << message.size()
                               << " record(s))";
    for (auto& d : destinations) LKS_LOG(fku::level::kInfo) << "     " << syncLogName(d);
    auto accounts = fLKSService->accounts();
    std::string id;
    std::optional<kestros::Error> error;
    bool ok = fLKSService->sendMessage(message, accounts.empty() ? nullptr : &accounts.front(), destinations,
                                       kLKSConfigSyncPriority, Value(), &id, &error);
    if (ok) {
        LKS_LOG(fku::level::kInfo) << "  => Sending message to " << destinations.size() << " destinations Identifier: "
                                   << id << "; callback will follow with result";
        logKeys(message, "          ");
        if (identifier) *identifier = id;
    } else {
        LKS_LOG(fku::level::kError) << " Error sending: " << (error ? error->description() : std::string("unknown"));
    }
    // The whole message would carry secrets: only its keys are ever logged.
    return ok;
}

void LKSClientDelegate::logKeys(const Value& message, const char* indent) const {
    for (auto& [k, v] : message.entries()) LKS_LOG(fku::level::kInfo) << indent << "'" << syncLogName(k) << "'";
}

std::optional<std::string> LKSClientDelegate::copyVantleDeviceID() const {
    for (auto& d : fConnectedDevices)
        if (d.isDefaultPairedDevice()) return d.uniqueIDOverride();
    return std::nullopt;
}

void LKSClientDelegate::dumpState() const {
    LKS_LOG(fku::level::kInfo) << " Connected Devices: " << fConnectedDevices.size();
    for (auto& d : fConnectedDevices) LKS_LOG(fku::level::kInfo) << "    " << deviceFields(d);
    LKS_LOG(fku::level::kInfo) << " Bootstrapped Device Uuids: " << fBootstrappedDeviceUuids.size();
    for (auto& id : fBootstrappedDeviceUuids) LKS_LOG(fku::level::kInfo) << "     " << syncLogName(id);
    LKS_LOG(fku::level::kInfo) << " Bootstrap info: " << (fBootstrapInfo ? fBootstrapInfo->size() : 0) << " record(s)";
}

void LKSClientDelegate::invokeCallbackWithDict(const SyncRecords& dict, const SyncKeys& keys) {
    SyncRecords copy;
    if (dict && dict->isDictionary()) {
        kestros::plist::Dictionary d;
        for (auto& [k, v] : dict->entries())
            if (!v.isString()) d.set(k, v);  // a string is the removal marker (or any string)
        copy = d.freeze();
    }
    std::weak_ptr<LKSClientDelegate> weak = weak_from_this();
    fQueue->async([weak, copy, keys] {
        auto self = weak.lock();
        if (self && self->fCallback) self->fCallback(copy, keys);
    });
}

void LKSClientDelegate::serviceAccountIncomingMessageFromIDContext(lks::Service&, const lks::Account&,
                                                                   const Value& message, const std::string& fromID,
                                                                   const lks::MessageContext&) {
    LKS_LOG(fku::level::kInfo) << "  <= Incoming message: " << message.size() << " keys; from device '" << syncLogName(fromID) << "'";
    logKeys(message, "          ");
    const Value taken = fromPairedOnly(message, fromID);
    kestros::plist::Array keys;
    for (auto& [k, v] : taken.entries()) keys.append(k);
    if (taken.size() == 0 && message.size() != 0) return;
    invokeCallbackWithDict(taken, keys.freeze());
}

Value LKSClientDelegate::fromPairedOnly(const Value& message, const std::string& fromID) const {
    if (fPairedOnlyPrefixes.empty() || !message.isDictionary()) return message;
    auto fromPaired = [&fromID](const std::vector<lks::Device>& devices) {
        return std::any_of(devices.begin(), devices.end(), [&fromID](const lks::Device& d) {
            return d.isDefaultPairedDevice() && lks::LKSCopyIDForDevice(d) == fromID;
        });
    };
    // The set this delegate has heard of lags behind the fabric's until the initial set arrives:
    // the paired phone's first records can come before it and must not be dropped.
    if (fromPaired(fConnectedDevices) || (fLKSService && fromPaired(fLKSService->devices()))) return message;
    kestros::plist::Dictionary kept;
    for (const auto& [k, v] : message.entries()) {
        if (std::any_of(fPairedOnlyPrefixes.begin(), fPairedOnlyPrefixes.end(),
                        [&k = k](const std::string& p) { return k.rfind(p, 0) == 0; })) {
            LKS_LOG(fku::level::kError) << "  -- '" << syncLogName(k) << "' from a device that is not the paired one: dropped";
            continue;
        }
        kept.set(k, v);
    }
    return kept.freeze();
}

void LKSClientDelegate::serviceAccountIncomingDataFromIDContext(lks::Service&, const lks::Account&,
                                                                const kestros::plist::Bytes& data, const std::string& fromID,
                                                                const lks::MessageContext&) {
    LKS_LOG(fku::level::kInfo) << "  -- incomingData: " << data.size() << " bytes";
    auto decoded = kestros::plist::unarchiveValue(data);
    if (!decoded || !decoded->isDictionary()) {
        LKS_LOG(fku::level::kError) << "  -- data could not be decoded! Dropping!";
        return;
    }
    LKS_LOG(fku::level::kInfo) << "  -- got " << decoded->size() << " keys as update";
    logKeys(*decoded, "          ");
    const Value taken = fromPairedOnly(*decoded, fromID);
    kestros::plist::Array keys;
    for (auto& [k, v] : taken.entries()) keys.append(k);
    if (taken.size() == 0 && decoded->size() != 0) return;
    invokeCallbackWithDict(taken, keys.freeze());
}

void LKSClientDelegate::serviceAccountIncomingUnhandledProtobufFromIDContext(lks::Service&, const lks::Account&,
                                                                             const lks::Protobuf& protobuf,
                                                                             const std::string&,
                                                                             const lks::MessageContext&) {
    LKS_LOG(fku::level::kInfo) << "  -- incomingUnhandledProtobuf: " << protobuf.data.size() << " bytes";
}

void LKSClientDelegate::serviceDevicesChanged(lks::Service&, const std::vector<lks::Device>& devices) {
    std::weak_ptr<LKSClientDelegate> weak = weak_from_this();
    fQueue->async([weak, devices] {
        if (auto self = weak.lock()) {
            self->fHeardDeviceChange = true;
            self->devicesArrived(devices, " Set of devices changed: ");
        }
    });
}

void LKSClientDelegate::serviceAccountIdentifierDidSendWithSuccessError(lks::Service&, const lks::Account&,
                                                                        const std::string& identifier, bool success,
                                                                        const std::optional<kestros::Error>& error) {
    LKS_LOG(fku::level::kInfo) << "  -- didSendWithSuccess: " << (success ? 1 : 0) << " identifier: " << identifier
                               << (error ? " error: " + error->description() : std::string());
    if (identifier.empty()) {
        LKS_LOG(fku::level::kInfo) << "  -- didSendWithSuccess: without valid identifier";
        return;
    }
    std::weak_ptr<LKSClientDelegate> weak = weak_from_this();
    fQueue->async([weak, identifier, success] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::string> delivered;
        for (auto it = self->fSentMsgs.begin(); it != self->fSentMsgs.end();) {
            if (it->second == identifier) {
                if (success) delivered.push_back(it->first);
                it = self->fSentMsgs.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& id : delivered) self->addBootstrappedDevice(id);
    });
}

void LKSClientDelegate::serviceActiveAccountsChanged(lks::Service&, const std::vector<lks::Account>& accounts) {
    LKS_LOG(fku::level::kInfo) << "  -- activeAccountsChanged: " << accounts.size() << " accounts";
}

// ---------------------------------------------------------------------------------------------
// Transport

std::unique_ptr<LKSConfigSync> LKSConfigSync::create(std::string serviceName, std::string codeName, SyncFilter validate,
                                                     lks::EndpointPtr endpoint) {
    std::unique_ptr<LKSConfigSync> s(new LKSConfigSync());
    FKU_LOG(logger(), fku::level::kInfo) << codeName << " Created a sync for service " << serviceName;
    s->serviceName_ = std::move(serviceName);
    s->codeName_ = std::move(codeName);
    s->validate_ = std::move(validate);
    s->endpoint_ = std::move(endpoint);
    return s;
}

LKSConfigSync::~LKSConfigSync() = default;

std::optional<std::string> LKSConfigSync::copyLocalDeviceUniqueId() {
    auto id = lks::LKSCopyLocalDeviceUniqueID();
    FKU_LOG(logger(), fku::level::kInfo) << "local LKS device ID is '" << (id ? syncLogName(*id) : "") << "'";
    return id;
}

void LKSConfigSync::update(const std::string& key, const std::optional<Value>& value) {
    if (delegate_) delegate_->update(key, value);
}

void LKSConfigSync::setBootstrapInformation(const std::optional<Value>& information) {
    if (!delegate_) {
        pendingBootstrapInfo_ = information;
        return;
    }
    if (information) delegate_->setBootstrapInformation(*information);
}

void LKSConfigSync::sendMessageToDevice(const std::optional<std::string>& deviceId, const std::string& name,
                                        const Value& value) {
    if (delegate_) delegate_->sendMessageToDevice(deviceId, name, value);
}

std::optional<std::string> LKSConfigSync::copyVantleDeviceID() {
    return delegate_ ? delegate_->copyVantleDeviceID() : std::nullopt;
}

void LKSConfigSync::startSync(kestros::dispatch::QueuePtr queue, SyncCallback callback) {
    FKU_LOG(logger(), fku::level::kInfo) << codeName_ << " Started";
    delegate_ = LKSClientDelegate::create(serviceName_, codeName_, validate_, std::move(callback), std::move(queue),
                                          endpoint_);
    for (const auto& prefix : pairedOnlyPrefixes_) delegate_->setPairedDeviceOnlyPrefix(prefix);
    if (pendingBootstrapInfo_) {
        delegate_->setBootstrapInformation(*pendingBootstrapInfo_);
        pendingBootstrapInfo_.reset();
    }
}

void LKSConfigSync::dumpState() {
    if (delegate_) delegate_->dumpState();
}
