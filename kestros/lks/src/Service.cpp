#include "kestros/lks/Service.h"

#include <algorithm>

#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/log/Log.h"
#include "Uplink.h"

namespace kestros::lks {

std::optional<std::string> LKSCopyIDForDevice(const Device& device) {
    if (device.uniqueIDOverride().empty()) return std::nullopt;
    return std::string(kDeviceDestinationPrefix) + device.uniqueIDOverride();
}

std::optional<std::string> LKSCopyLocalDeviceUniqueID() {
    auto id = Endpoint::local()->record().uniqueID;
    if (id.empty()) return std::nullopt;
    return id;
}

Service::Service(std::string name, EndpointPtr endpoint) : name_(std::move(name)), endpoint_(std::move(endpoint)) {}

ServicePtr Service::create(std::string serviceName) { return create(std::move(serviceName), Endpoint::local()); }

ServicePtr Service::create(std::string serviceName, EndpointPtr endpoint) {
    auto s = ServicePtr(new Service(std::move(serviceName), std::move(endpoint)));
    detail::routeSessionsOf(s);
    s->endpoint_->addService(s);
    return s;
}

Service::~Service() { endpoint_->removeService(this); }

void Service::setLinkPreferences(const plist::Value& preferences) {
    std::lock_guard l(m_);
    // A long-lived service toggles its preference for every client: keep the recent ones.
    if (linkPreferences_.size() >= 64) linkPreferences_.erase(linkPreferences_.begin());
    linkPreferences_.push_back(preferences);
}

std::optional<plist::Value> Service::linkPreferences() const {
    std::lock_guard l(m_);
    if (linkPreferences_.empty()) return std::nullopt;
    return linkPreferences_.back();
}

std::vector<plist::Value> Service::linkPreferenceHistory() const {
    std::lock_guard l(m_);
    return linkPreferences_;
}

std::optional<Service::DelegateEntry> Service::add(std::weak_ptr<ServiceDelegate> delegate, dispatch::QueuePtr queue,
                                                   bool routing) {
    auto strong = delegate.lock();
    if (!strong) return std::nullopt;
    if (!queue) queue = dispatch::Queue::main();
    std::lock_guard l(m_);
    for (auto& e : delegates_)
        if (e.key == strong.get()) {
            e.queue = std::move(queue);
            return std::nullopt;
        }
    delegates_.push_back({std::move(delegate), strong.get(), std::move(queue), routing});
    return delegates_.back();
}

void Service::addDelegate(std::weak_ptr<ServiceDelegate> delegate, dispatch::QueuePtr queue) {
    // A program makes its service, then listens: what came in between is not lost.
    if (auto entry = add(std::move(delegate), std::move(queue), false)) endpoint_->claimWaiting(shared_from_this(), *entry);
}

void Service::addRoutingDelegate(std::weak_ptr<ServiceDelegate> delegate, dispatch::QueuePtr queue) {
    (void)add(std::move(delegate), std::move(queue), true);
}

bool Service::hasOwnerDelegate() const {
    std::lock_guard l(m_);
    return std::any_of(delegates_.begin(), delegates_.end(), [](const DelegateEntry& e) { return !e.routing; });
}

void Service::removeDelegate(const ServiceDelegate* delegate) {
    std::lock_guard l(m_);
    std::erase_if(delegates_, [&](const DelegateEntry& e) { return e.key == delegate; });
}

void Service::setProtobufActionForIncomingRequestsOfType(uint16_t type, ProtobufAction action,
                                                         dispatch::QueuePtr queue) {
    std::lock_guard l(m_);
    if (!action) {
        actions_.erase(type);
        return;
    }
    actions_[type] = ActionEntry{std::move(action), queue ? std::move(queue) : dispatch::Queue::main()};
}

std::optional<Service::ActionEntry> Service::protobufActionFor(uint16_t type, bool isResponse) const {
    if (isResponse) return std::nullopt;
    std::lock_guard l(m_);
    auto it = actions_.find(type);
    if (it == actions_.end()) return std::nullopt;
    return it->second;
}

std::vector<Service::DelegateEntry> Service::delegates() const {
    std::lock_guard l(m_);
    return delegates_;
}

std::vector<Device> Service::devices() const { return endpoint_->devices(); }

std::vector<Account> Service::accounts() const {
    Account a = endpoint_->account();
    a.serviceName = name_;
    return {a};
}

bool Service::send(int kind, plist::Value payload, uint16_t type, bool isResponse,
                   const std::set<std::string>& destinations, int64_t priority, const plist::Value& options,
                   std::string* identifier, std::optional<Error>* error) {
    Envelope e;
    e.service = name_;
    e.kind = PayloadKind(kind);
    e.payload = std::move(payload);
    e.protobufType = type;
    e.isResponse = isResponse;
    e.identifier = UUID::createString();
    e.priority = priority;
    e.options = options.isDictionary() ? options : plist::Value::dictionary({});
    std::string id = e.identifier;
    auto s = endpoint_->send(destinations, std::move(e));
    if (!s) {
        if (error) *error = s.error();
        KESTROS_LOG(log::kInfo, "lks {}: send refused: {}", name_, s.error().description());
        return false;
    }
    if (identifier) *identifier = id;
    if (error) error->reset();
    return true;
}

bool Service::sendMessage(const plist::Value& message, const Account*, const std::set<std::string>& destinations,
                          int64_t priority, const plist::Value& options, std::string* identifier,
                          std::optional<Error>* error) {
    return send(int(PayloadKind::Message), message, 0, false, destinations, priority, options, identifier, error);
}

bool Service::sendData(const plist::Bytes& data, const std::set<std::string>& destinations, int64_t priority,
                       const plist::Value& options, std::string* identifier, std::optional<Error>* error) {
    return send(int(PayloadKind::Data), plist::Value::data(data), 0, false, destinations, priority, options,
                identifier, error);
}

bool Service::sendProtobuf(const Protobuf& protobuf, const std::set<std::string>& destinations, int64_t priority,
                           const plist::Value& options, std::string* identifier, std::optional<Error>* error) {
    return send(int(PayloadKind::Protobuf), plist::Value::data(protobuf.data), protobuf.type, protobuf.isResponse,
                destinations, priority, options, identifier, error);
}

}  // namespace kestros::lks
