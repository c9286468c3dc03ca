#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"

#include <fmt/format.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/dwx/DWXRelayCapabilities.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"

using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "DeviceManager";
constexpr const char* kMessengerCategory = "PairedLKSDeviceMessenger";

std::mutex gOverrideMutex;
bool gOverrideRead = false;
std::optional<std::string> gOverride;

std::mutex gSharedMutex;
std::shared_ptr<RWDLKSDeviceManager>* gShared = nullptr;  // leaked: queue blocks may outlive exit
}  // namespace

std::optional<std::string> RWDPairedDeviceUniqueIDOverride() {
    std::lock_guard lock(gOverrideMutex);
    if (!gOverrideRead) {
        gOverrideRead = true;
        // Naming any device as the paired one is a test aid; customer builds ignore it.
        if (kestros::device::isInternalBuild()) {
            auto v = kestros::prefs::copyAppValue("pairedDeviceUniqueIDOverride", DWXBundleIdentifierDialwickFramework);
            if (v && v->isString() && !v->stringValue().empty()) gOverride = v->stringValue();
        }
    }
    return gOverride;
}

void RWDResetPairedDeviceUniqueIDOverrideForTests() {
    std::lock_guard lock(gOverrideMutex);
    gOverrideRead = false;
    gOverride.reset();
}

bool RWDDeviceIsConnected(const RWDLKSDevice& d) { return d.isConnected(); }

bool RWDDeviceSupportsPhoneCalls(const RWDLKSDevice& d) {
    return d.modelIdentifier().find("Phone") != std::string::npos ||
           d.modelIdentifier().find("Handrel") != std::string::npos;
}

bool RWDDeviceIsPairedDevice(const RWDLKSDevice& d) {
    if (d.isDefaultPairedDevice() && RWDDeviceIsConnected(d)) return true;
    auto o = RWDPairedDeviceUniqueIDOverride();
    return o && *o == d.uniqueIDOverride();
}

bool RWDDeviceCanReceiveRelayedCalls(const RWDOptionalDevice& d) {
    if (!d || !DWXCallCapabilitiesIsRelayCallingEnabledForDeviceWithID(d->uniqueIDOverride())) return false;
    if (DWXCallCapabilitiesIsRelayCallingEnabled()) return true;
    if (RWDDeviceIsPairedDevice(*d)) return DWXCallCapabilitiesAreRelayCallingFeaturesEnabled();
    return false;
}

bool RWDDeviceCanReceiveMessagesForCallService(const RWDLKSDevice& d, int service) {
    if (service == 1) return RWDDeviceCanReceiveRelayedCalls(d);
    if (service == 2 || service == 3) return RWDDeviceCanReceiveRelayedCalls(d) && RWDDeviceIsPairedDevice(d);
    return false;
}

bool RWDDevicesAreEqual(const RWDOptionalDevice& a, const RWDOptionalDevice& b) {
    return a && b && a->uniqueIDOverride() == b->uniqueIDOverride();
}

std::vector<std::string> RWDDeviceLinkedUserURIs(const RWDLKSDevice& d) {
    // The fabric's device records carry no linked identities: the account's records hold them.
    return DWXLKSDeviceLinkedUserURIs(d.uniqueIDOverride());
}

std::optional<std::string> RWDDevicePhoneNumberURI(const RWDLKSDevice& d) {
    auto uris = RWDDeviceLinkedUserURIs(d);
    if (uris.empty()) return std::nullopt;
    return uris.front();
}

std::string RWDDeviceNormalizedDeviceType(const RWDLKSDevice& d) {
    const std::string& m = d.modelIdentifier();
    for (auto [word, type] : {std::pair{"Tunel", "TUNEL"}, {"Tabrel", "TABREL"}, {"Handrel", "HANDREL"},
                              {"Deskel", "DESKEL"}})
        if (m.find(word) != std::string::npos) return type;
    RWDLog("DrumvelPushHandler", 3, "Couldn't identify device type based on model identifier ({})", m);
    return "";
}

std::string RWDDeviceDescription(const RWDOptionalDevice& d) {
    if (!d) return "(null)";
    return fmt::format("<LKSDevice uniqueID={} name=\"{}\" model={} defaultPaired={}>", d->uniqueIDOverride(),
                       d->name(), d->modelIdentifier(), d->isDefaultPairedDevice() ? "YES" : "NO");
}

std::string RWDStripIdentityPrefix(const std::string& uri) {
    for (const char* p : {"tel:", "mailto:", "device:", "token:"})
        if (uri.rfind(p, 0) == 0) return uri.substr(std::char_traits<char>::length(p));
    return uri;
}

std::shared_ptr<RWDLKSDeviceManager> RWDLKSDeviceManager::sharedInstance() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = new std::shared_ptr<RWDLKSDeviceManager>();
    if (!*gShared) *gShared = create(kestros::lks::Service::create(kRWDRelayServiceName));
    return *gShared;
}

void RWDLKSDeviceManager::setSharedInstanceForTests(std::shared_ptr<RWDLKSDeviceManager> m) {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = new std::shared_ptr<RWDLKSDeviceManager>();
    *gShared = std::move(m);
}

RWDLKSDeviceManager::RWDLKSDeviceManager(kestros::lks::ServicePtr service)
    : service_(std::move(service)),
      queue_(kestros::dispatch::Queue::createSerial("com.quillon.dialwick.ringwardd.devicemanager")) {}

std::shared_ptr<RWDLKSDeviceManager> RWDLKSDeviceManager::create(kestros::lks::ServicePtr service) {
    std::shared_ptr<RWDLKSDeviceManager> m(new RWDLKSDeviceManager(std::move(service)));
    m->start();
    return m;
}

void RWDLKSDeviceManager::start() {
    service_->addDelegate(weak_from_this(), queue_);
    std::weak_ptr<RWDLKSDeviceManager> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->update();
        std::string names;
        for (const auto& d : self->devices_) names += (names.empty() ? "" : ", ") + RWDDeviceDescription(d);
        RWDLog(kCategory, 2, "<RWDLKSDeviceManager {}> initialized for service {} with the following devices: ({})",
               static_cast<const void*>(self.get()), self->service_->serviceName(), names);
    });
}

void RWDLKSDeviceManager::serviceDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) {
    RWDLog(kCategory, 2, "Devices changed");
    update();
}

void RWDLKSDeviceManager::serviceNearbyDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) {
    RWDLog(kCategory, 2, "Nearby devices changed");
    update();
}

void RWDLKSDeviceManager::serviceActiveAccountsChanged(kestros::lks::Service&, const std::vector<kestros::lks::Account>&) {
    RWDLog(kCategory, 2, "Active accounts changed");
    update();
}

void RWDLKSDeviceManager::update() {
    defaultPairedDevice_.reset();
    pairedDevice_.reset();
    telephonyCapableDeviceExists_ = relayCapableDeviceExists_ = false;
    std::set<std::string> ids;
    devices_ = service_->devices();
    for (const auto& d : devices_) {
        if (d.isDefaultPairedDevice()) defaultPairedDevice_ = d;
        bool paired = RWDDeviceIsPairedDevice(d);
        if (paired) pairedDevice_ = d;
        if (RWDDeviceSupportsPhoneCalls(d)) telephonyCapableDeviceExists_ = true;
        if (!d.isDefaultPairedDevice() || paired) relayCapableDeviceExists_ = true;
        for (const auto& u : RWDDeviceLinkedUserURIs(d)) ids.insert(RWDStripIdentityPrefix(u));
    }
    callerIDs_ = ids;
    std::string idList, names;
    for (const auto& i : ids) idList += (idList.empty() ? "" : ", ") + i;
    for (const auto& d : devices_) names += (names.empty() ? "" : "\", \"") + d.name();
    RWDLog(kCategory, 2,
           "Updated state: defaultPairedDeviceExists={}, pairedDeviceExists={}, telephonyCapableDeviceExists={}, "
           "relayCapableDeviceExists={}, availableOutgoingRelayCallerIDs={{({})}} deviceNames=\"{}\"",
           defaultPairedDevice_ ? 1 : 0, pairedDevice_ ? 1 : 0, telephonyCapableDeviceExists_ ? 1 : 0,
           relayCapableDeviceExists_ ? 1 : 0, idList, names);
    kestros::dispatch::Queue::main()->async([] {
        kestros::notify::NotificationCenter::defaultCenter().post(RWDLKSDeviceListChangedNotification);
    });
}

std::vector<RWDLKSDevice> RWDLKSDeviceManager::devices() const {
    return queue_->syncValue([&] { return devices_; });
}
RWDOptionalDevice RWDLKSDeviceManager::pairedDevice() const {
    return queue_->syncValue([&] { return pairedDevice_; });
}
RWDOptionalDevice RWDLKSDeviceManager::defaultPairedDevice() const {
    return queue_->syncValue([&] { return defaultPairedDevice_; });
}
std::set<std::string> RWDLKSDeviceManager::availableOutgoingRelayCallerIDs() const {
    return queue_->syncValue([&] { return callerIDs_; });
}
bool RWDLKSDeviceManager::telephonyCapableDeviceExists() const {
    return queue_->syncValue([&] { return telephonyCapableDeviceExists_; });
}
bool RWDLKSDeviceManager::relayCapableDeviceExists() const {
    return queue_->syncValue([&] { return relayCapableDeviceExists_; });
}

RWDOptionalDevice RWDLKSDeviceManager::deviceWithUniqueID(const std::string& uniqueID) const {
    for (const auto& d : devices())
        if (d.uniqueIDOverride() == uniqueID) return d;
    return std::nullopt;
}

RWDOptionalDevice RWDLKSDeviceManager::deviceForFromID(const std::string& fromID) const {
    for (const auto& d : service_->devices())
        if (kestros::lks::LKSCopyIDForDevice(d) == fromID) return d;
    return std::nullopt;
}

std::optional<kestros::lks::Account> RWDLKSDeviceManager::account() const {
    auto accounts = service_->accounts();
    if (accounts.empty()) return std::nullopt;
    return accounts.front();
}

void RWDLKSDeviceManager::addServiceDelegate(std::weak_ptr<kestros::lks::ServiceDelegate> d,
                                             kestros::dispatch::QueuePtr q) {
    service_->addDelegate(std::move(d), std::move(q));
}

void RWDLKSDeviceManager::removeServiceDelegate(const kestros::lks::ServiceDelegate* d) { service_->removeDelegate(d); }

std::string RWDLKSDeviceManager::debugDescription() const {
    std::string devs, ids;
    for (const auto& d : devices()) devs += (devs.empty() ? "" : ", ") + RWDDeviceDescription(d);
    for (const auto& i : availableOutgoingRelayCallerIDs()) ids += (ids.empty() ? "" : ", ") + i;
    return fmt::format(
        "<RWDLKSDeviceManager {}>\n    devices: ({})\n    availableOutgoingRelayCallerIDs: {{({})}}\n"
        "    defaultPairedDevice: {}\n    pairedDevice: {}\n    telephonyCapableDeviceExists: {}\n"
        "    relayCapableDeviceExists: {}\n",
        static_cast<const void*>(this), devs, ids, RWDDeviceDescription(defaultPairedDevice()),
        RWDDeviceDescription(pairedDevice()), telephonyCapableDeviceExists() ? "YES" : "NO",
        relayCapableDeviceExists() ? "YES" : "NO");
}

void RWDLKSMessenger::sendMessage(const RWDMessagingRelayMessagePtr&, RWDMessengerCompletion completion) {
    if (completion) completion(0);
}

std::shared_ptr<RWDPairedLKSDeviceMessenger> RWDPairedLKSDeviceMessenger::create(std::shared_ptr<RWDLKSDeviceManager> m) {
    if (!m) m = RWDLKSDeviceManager::sharedInstance();
    std::shared_ptr<RWDPairedLKSDeviceMessenger> p(new RWDPairedLKSDeviceMessenger(m));
    m->addServiceDelegate(p->weak_from_this(), p->queue_);
    return p;
}

RWDPairedLKSDeviceMessenger::RWDPairedLKSDeviceMessenger(std::shared_ptr<RWDLKSDeviceManager> manager)
    : manager_(std::move(manager)),
      queue_(kestros::dispatch::Queue::createSerial("com.quillon.dialwick.ringwardd.pairedlksdevicemessenger")) {}

RWDPairedLKSDeviceMessenger::~RWDPairedLKSDeviceMessenger() { manager_->removeServiceDelegate(this); }

void RWDPairedLKSDeviceMessenger::sendMessage(const RWDMessagingRelayMessagePtr& message,
                                              RWDMessengerCompletion completion) {
    sendMessageWithTimeout(message, kRWDPairedMessageTimeout, std::move(completion));
}

Value RWDPairedLKSDeviceMessenger::sendMessageOptionsWithTimeout(double timeout) const {
    kestros::plist::Dictionary o;
    o.set(kestros::lks::LKSSendMessageOptionTimeoutKey, Value(timeout));
    o.set(kestros::lks::LKSSendMessageOptionFireAndForgetKey, Value(true));
    o.set(kestros::lks::LKSSendMessageOptionForceLocalDeliveryKey, Value(true));
    if (RWDPairedDeviceUniqueIDOverride()) {
        o.remove(kestros::lks::LKSSendMessageOptionForceLocalDeliveryKey);
        RWDLog(kMessengerCategory, 3,
               "Removing LKSSendMessageOptionForceLocalDeliveryKey key from sendMessage options because "
               "pairedDeviceUniqueIDOverride exists");
    }
    return o;
}

void RWDPairedLKSDeviceMessenger::sendMessageWithTimeout(const RWDMessagingRelayMessagePtr& message, double timeout,
                                                         RWDMessengerCompletion completion) {
    if (!message) return;
    std::weak_ptr<RWDPairedLKSDeviceMessenger> weak = weak_from_this();
    queue_->async([weak, message, timeout, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto paired = self->manager_->pairedDevice();
        if (!paired) return;
        auto dest = kestros::lks::LKSCopyIDForDevice(*paired);
        if (!dest) return;
        std::set<std::string> destinations{*dest};
        auto options = self->sendMessageOptionsWithTimeout(timeout);
        std::string identifier;
        std::optional<kestros::Error> error;
        bool ok = self->manager_->service()->sendData(message->data(), destinations, kRWDRelayMessagePriority, options,
                                                      &identifier, &error);
        RWDLog(kMessengerCategory, 2, "Sending {} message with identifier {} and options {} to destinations {{({})}}: {}",
               message->typeString(), identifier, options.description(), *dest, message->description());
        int result = 0;
        if (ok) {
            RWDLog(kMessengerCategory, 2, "Successfully sent {} message", message->typeString());
        } else {
            RWDLog(kMessengerCategory, 4, "Failed to send {} message: {}", message->typeString(),
                   error ? error->description() : std::string("(null)"));
            result = 2;
        }
        if (completion) kestros::dispatch::Queue::main()->async([completion, result] { completion(result); });
    });
}

void RWDPairedLKSDeviceMessenger::serviceAccountIncomingDataFromIDContext(kestros::lks::Service&,
                                                                          const kestros::lks::Account&,
                                                                          const kestros::plist::Bytes& data,
                                                                          const std::string& fromID,
                                                                          const kestros::lks::MessageContext&) {
    auto device = manager_->deviceForFromID(fromID);
    auto paired = manager_->pairedDevice();
    auto message = RWDMessagingRelayMessage::withData(data);
    if (!device) {
        std::string all;
        for (const auto& d : manager_->devices()) all += (all.empty() ? "" : ", ") + RWDDeviceDescription(d);
        RWDLog(kMessengerCategory, 3, "No device found for fromID {}. All devices: ({})", fromID, all);
        return;
    }
    if (!RWDDevicesAreEqual(device, paired)) {
        RWDLog(kMessengerCategory, 3, "Received message {} from device {} but our paired device is {}",
               message ? message->description() : std::string("(null)"), RWDDeviceDescription(device),
               RWDDeviceDescription(paired));
        return;
    }
    if (!message) {
        RWDLog(kMessengerCategory, 3, "Dropping {} bytes from device {} that are not a relay message", data.size(),
               RWDDeviceDescription(device));
        return;
    }
    RWDLog(kMessengerCategory, 2, "Incoming message of type {} from device {}: {}", message->typeString(),
           RWDDeviceDescription(device), message->description());
    std::weak_ptr<RWDPairedLKSDeviceMessenger> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, message, device] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->messengerHandledMessageFromDevice(*self, message, device);
    });
}

void RWDPairedLKSDeviceMessenger::serviceAccountIdentifierDidSendWithSuccessError(
    kestros::lks::Service&, const kestros::lks::Account& account, const std::string& identifier, bool success,
    const std::optional<kestros::Error>& error) {
    if (success)
        RWDLog(kMessengerCategory, 2, "Received successful didSend for message with identifier {} using account {}",
               identifier, account.uniqueID);
    else
        RWDLog(kMessengerCategory, 4, "Received unsuccessful didSend for message with identifier {} using account {}: {}",
               identifier, account.uniqueID, error ? error->description() : std::string("(null)"));
}
