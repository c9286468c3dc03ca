#include "kestros/bt/Medium.h"

#include <cstdlib>
#include <tuple>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"

namespace kestros::bt {

Error mediumError(MediumError code, std::string description) {
    return Error(kMediumErrorDomain, static_cast<int64_t>(code), std::move(description));
}

// ---- the hub ----

struct Medium::Member {
    uint64_t id = 0;
    DeviceRecord device;
    std::weak_ptr<MediumEvents> events;
    // service -> (payload, options)
    std::map<std::string, std::pair<Bytes, Bytes>> adverts;
};

namespace {

// Stands in for a station that is gone but has not left yet.
class NoEvents final : public MediumEvents {
public:
    void deviceFound(const DeviceRecord&) override {}
    void deviceLost(const DeviceRecord&) override {}
    void advertisementChanged(const std::string&, const std::string&, const Bytes&, const Bytes&) override {}
    void requestArrived(uint64_t, const DeviceRecord&, const std::string&, const Bytes&) override {}
    void answerArrived(uint64_t, const Result<Bytes>&) override {}
};

}  // namespace

static std::shared_ptr<MediumEvents> tell(const Medium::Member& m);

struct Medium::Pending {
    uint64_t requester = 0;
    uint64_t requesterID = 0;
    uint64_t target = 0;
};

static std::shared_ptr<MediumEvents> tell(const Medium::Member& m) {
    if (auto e = m.events.lock()) return e;
    static auto none = std::make_shared<NoEvents>();
    return none;
}

class Medium::Port final : public MediumPort {
public:
    Port(std::weak_ptr<Medium> medium, uint64_t member) : medium_(std::move(medium)), member_(member) {}
    ~Port() override { leave(); }
    void advertise(const std::string& service, const Bytes& payload, const Bytes& options) override {
        if (auto m = medium_.lock()) m->advertise(member_, service, payload, options);
    }
    void request(uint64_t requestID, const std::string& to, const std::string& service, const Bytes& body) override {
        if (auto m = medium_.lock()) m->request(member_, requestID, to, service, body);
    }
    void answer(uint64_t requestID, const Result<Bytes>& a) override {
        if (auto m = medium_.lock()) m->answer(member_, requestID, a);
    }
    void leave() override {
        if (auto m = medium_.lock()) m->leave(member_);
        medium_.reset();
    }

private:
    std::weak_ptr<Medium> medium_;
    const uint64_t member_;
};

std::shared_ptr<Medium> Medium::create() { return std::shared_ptr<Medium>(new Medium()); }

Medium::~Medium() = default;

std::shared_ptr<MediumPort> Medium::join(const DeviceRecord& device, std::shared_ptr<MediumEvents> events) {
    if (device.uniqueID.empty() || !events) return nullptr;
    std::lock_guard l(m_);
    for (auto& [id, member] : members_) {
        if (member->device.uniqueID == device.uniqueID) return nullptr;
    }
    auto member = std::make_shared<Member>();
    member->id = nextMember_++;
    member->device = device;
    member->events = std::move(events);
    for (auto& [id, other] : members_) {
        tell(*member)->deviceFound(other->device);
        for (auto& [service, advert] : other->adverts) {
            tell(*member)->advertisementChanged(other->device.uniqueID, service, advert.first, advert.second);
        }
    }
    for (auto& [id, other] : members_) tell(*other)->deviceFound(device);
    members_.emplace(member->id, member);
    return std::make_shared<Port>(weak_from_this(), member->id);
}

std::vector<DeviceRecord> Medium::devices() const {
    std::lock_guard l(m_);
    std::vector<DeviceRecord> out;
    for (auto& [id, member] : members_) out.push_back(member->device);
    return out;
}

void Medium::advertise(uint64_t memberID, const std::string& service, const Bytes& payload, const Bytes& options) {
    std::lock_guard l(m_);
    auto it = members_.find(memberID);
    if (it == members_.end()) return;
    auto& member = *it->second;
    if (payload.empty()) {
        // Nothing on air and nothing to withdraw: the others heard nothing before either.
        if (member.adverts.erase(service) == 0) return;
    } else {
        member.adverts[service] = {payload, options};
    }
    for (auto& [id, other] : members_) {
        if (id == memberID) continue;
        tell(*other)->advertisementChanged(member.device.uniqueID, service, payload, payload.empty() ? Bytes{} : options);
    }
}

void Medium::request(uint64_t memberID, uint64_t requestID, const std::string& to, const std::string& service,
                     const Bytes& body) {
    std::lock_guard l(m_);
    auto from = members_.find(memberID);
    if (from == members_.end()) return;
    std::shared_ptr<Member> target;
    for (auto& [id, other] : members_) {
        if (id != memberID && other->device.uniqueID == to) target = other;
    }
    if (!target) {
        tell(*from->second)->answerArrived(requestID,
                                            mediumError(MediumError::PeerNotInRange, "no device " + to + " in range"));
        return;
    }
    uint64_t id = nextRequest_++;
    pending_.emplace(id, std::make_shared<Pending>(Pending{memberID, requestID, target->id}));
    tell(*target)->requestArrived(id, from->second->device, service, body);
}

void Medium::answer(uint64_t memberID, uint64_t requestID, const Result<Bytes>& a) {
    std::lock_guard l(m_);
    auto it = pending_.find(requestID);
    // Only the device asked may answer, and only once.
    if (it == pending_.end() || it->second->target != memberID) return;
    auto pending = it->second;
    pending_.erase(it);
    auto requester = members_.find(pending->requester);
    if (requester != members_.end()) tell(*requester->second)->answerArrived(pending->requesterID, a);
}

void Medium::leave(uint64_t memberID) {
    std::lock_guard l(m_);
    auto it = members_.find(memberID);
    if (it == members_.end()) return;
    auto member = it->second;
    members_.erase(it);
    for (auto p = pending_.begin(); p != pending_.end();) {
        if (p->second->requester == memberID) {
            p = pending_.erase(p);
        } else if (p->second->target == memberID) {
            auto requester = members_.find(p->second->requester);
            if (requester != members_.end()) {
                tell(*requester->second)->answerArrived(
                    p->second->requesterID,
                    mediumError(MediumError::PeerLeft, member->device.uniqueID + " left before it answered"));
            }
            p = pending_.erase(p);
        } else {
            ++p;
        }
    }
    for (auto& [id, other] : members_) tell(*other)->deviceLost(member->device);
}

// ---- a station ----

Station::Station(DeviceRecord self, dispatch::QueuePtr queue)
    : self_(std::move(self)),
      queue_(queue ? std::move(queue) : dispatch::Queue::createSerial("kestros.bt.station." + self_.uniqueID)) {}

Station::~Station() {
    if (port_) port_->leave();
}

std::shared_ptr<Station> Station::join(const std::shared_ptr<Medium>& medium, DeviceRecord self,
                                       dispatch::QueuePtr queue) {
    auto station = std::shared_ptr<Station>(new Station(std::move(self), std::move(queue)));
    auto port = medium ? medium->join(station->self_, station) : nullptr;
    if (!port) {
        KESTROS_LOG(log::kErr, "radio medium: {} could not join (empty or taken unique id)", station->self_.uniqueID);
    }
    station->attach(std::move(port));
    return station;
}

Result<std::shared_ptr<Station>> Station::joinBroker(const std::string& socketPath, DeviceRecord self,
                                                     dispatch::QueuePtr queue) {
    auto station = std::shared_ptr<Station>(new Station(std::move(self), std::move(queue)));
    auto port = connectToBroker(socketPath, station->self_, station);
    if (!port.ok()) return port.error();
    station->attach(std::move(*port));
    return station;
}

void Station::attach(std::shared_ptr<MediumPort> port) {
    std::lock_guard l(m_);
    port_ = std::move(port);
}

namespace {

struct LocalStation {
    std::mutex m;
    std::shared_ptr<Station> station;
    std::shared_ptr<Medium> medium;
    bool resetRegistered = false;
};

LocalStation& localStation() {
    static LocalStation* s = new LocalStation();  // outlives exit-time queue work on purpose
    return *s;
}

std::string uuidFromHex(const std::string& hex) {
    std::string h;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) h += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (h.size() < 32) h += '0';
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

std::string textAnswer(std::string_view key, std::string fallback) {
    auto v = device::copyAnswer(key);
    if (v && v->isString()) return v->stringValue();
    return fallback;
}

}  // namespace

DeviceRecord Station::localDeviceRecord() {
    DeviceRecord r;
    // Stable for one device root and different between roots, like the device's own unique id.
    r.uniqueID = uuidFromHex(device::uniqueDeviceId());
    r.name = textAnswer("UserAssignedDeviceName", "Wrist");
    r.modelIdentifier = device::productType();
    r.productName = textAnswer("DeviceClass", "Watch");
    r.buildVersion = device::buildVersion();
    return r;
}

std::shared_ptr<Station> Station::local() {
    auto& s = localStation();
    std::lock_guard l(s.m);
    if (!s.resetRegistered) {
        s.resetRegistered = true;
        registerSingletonReset([] {
            auto& ls = localStation();
            std::shared_ptr<Station> old;
            {
                std::lock_guard l2(ls.m);
                old = std::move(ls.station);
                ls.medium.reset();
            }
            if (old) old->leave();
        });
    }
    if (s.station) return s.station;
    auto self = localDeviceRecord();
    const char* broker = std::getenv(kRadioMediumEnvironment);
    if (broker && *broker) {
        auto joined = joinBroker(broker, self);
        if (joined.ok()) {
            s.station = *joined;
        } else {
            KESTROS_LOG(log::kErr, "radio medium: cannot reach the broker at {}: {}", broker,
                        joined.error().description());
            s.station = std::shared_ptr<Station>(new Station(self, nullptr));
        }
    } else {
        s.medium = Medium::create();
        s.station = join(s.medium, self);
    }
    return s.station;
}

bool Station::isConnected() const {
    std::lock_guard l(m_);
    return port_ != nullptr;
}

void Station::addListener(std::weak_ptr<StationListener> listener) {
    std::weak_ptr<Station> weak = weak_from_this();
    queue_->async([weak, listener = std::move(listener)] {
        auto self = weak.lock();
        auto strong = listener.lock();
        if (!self || !strong) return;
        std::vector<DeviceRecord> devices;
        std::vector<std::tuple<DeviceRecord, std::string, Bytes, Bytes>> adverts;
        {
            std::lock_guard l(self->m_);
            self->listeners_.emplace_back(strong.get(), listener);
            for (auto& [id, d] : self->inRange_) devices.push_back(d);
            for (auto& [key, advert] : self->heard_) {
                auto d = self->inRange_.find(key.first);
                if (d != self->inRange_.end()) adverts.emplace_back(d->second, key.second, advert.first, advert.second);
            }
        }
        for (auto& d : devices) strong->stationFoundDevice(d);
        for (auto& [d, service, payload, options] : adverts) strong->stationReceivedAdvertisement(d, service, payload, options);
    });
}

void Station::removeListener(const StationListener* listener) {
    std::lock_guard l(m_);
    std::erase_if(listeners_, [&](auto& e) { return e.first == listener; });
}

std::vector<std::shared_ptr<StationListener>> Station::listeners() {
    std::lock_guard l(m_);
    std::vector<std::shared_ptr<StationListener>> out;
    std::erase_if(listeners_, [&](auto& e) {
        auto s = e.second.lock();
        if (!s) return true;
        out.push_back(std::move(s));
        return false;
    });
    return out;
}

void Station::setRequestHandler(const std::string& service, RequestHandler handler) {
    std::lock_guard l(m_);
    if (handler) {
        handlers_[service] = std::move(handler);
    } else {
        handlers_.erase(service);
    }
}

void Station::advertise(const std::string& service, const Bytes& payload, const Bytes& options) {
    std::shared_ptr<MediumPort> port;
    {
        std::lock_guard l(m_);
        if (payload.empty()) {
            advertised_.erase(service);
        } else {
            advertised_[service] = payload;
        }
        port = port_;
    }
    if (port) port->advertise(service, payload, options);
}

Bytes Station::advertisedPayload(const std::string& service) const {
    std::lock_guard l(m_);
    auto it = advertised_.find(service);
    return it == advertised_.end() ? Bytes{} : it->second;
}

void Station::request(const std::string& toUniqueID, const std::string& service, const Bytes& body, Answer completion,
                      time::Duration timeout) {
    if (!completion) completion = [](Result<Bytes>) {};
    std::shared_ptr<MediumPort> port;
    uint64_t id = 0;
    {
        std::lock_guard l(m_);
        port = port_;
        if (port) {
            id = nextRequest_++;
            pending_.emplace(id, std::move(completion));
        }
    }
    if (!port) {
        queue_->async([completion = std::move(completion)] {
            completion(mediumError(MediumError::Disconnected, "this device is not on a radio medium"));
        });
        return;
    }
    std::weak_ptr<Station> weak = weak_from_this();
    queue_->after(timeout, [weak, id, toUniqueID] {
        if (auto self = weak.lock()) {
            self->finish(id, mediumError(MediumError::TimedOut, "no answer from " + toUniqueID));
        }
    });
    port->request(id, toUniqueID, service, body);
}

void Station::finish(uint64_t requestID, Result<Bytes> answer) {
    Answer completion;
    {
        std::lock_guard l(m_);
        auto it = pending_.find(requestID);
        if (it == pending_.end()) return;
        completion = std::move(it->second);
        pending_.erase(it);
    }
    completion(std::move(answer));
}

std::vector<DeviceRecord> Station::devicesInRange() const {
    std::lock_guard l(m_);
    std::vector<DeviceRecord> out;
    for (auto& [id, d] : inRange_) out.push_back(d);
    return out;
}

std::optional<DeviceRecord> Station::deviceInRange(const std::string& uniqueID) const {
    std::lock_guard l(m_);
    auto it = inRange_.find(uniqueID);
    if (it == inRange_.end()) return std::nullopt;
    return it->second;
}

void Station::leave() {
    std::shared_ptr<MediumPort> port;
    std::map<uint64_t, Answer> pending;
    {
        std::lock_guard l(m_);
        port = std::move(port_);
        port_.reset();
        pending.swap(pending_);
    }
    if (port) port->leave();
    for (auto& [id, completion] : pending) {
        queue_->async([completion = std::move(completion)] {
            completion(mediumError(MediumError::Disconnected, "this device left the radio medium"));
        });
    }
}

void Station::deviceFound(const DeviceRecord& device) {
    std::weak_ptr<Station> weak = weak_from_this();
    queue_->async([weak, device] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard l(self->m_);
            self->inRange_[device.uniqueID] = device;
        }
        for (auto& l : self->listeners()) l->stationFoundDevice(device);
    });
}

void Station::deviceLost(const DeviceRecord& device) {
    std::weak_ptr<Station> weak = weak_from_this();
    queue_->async([weak, device] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard l(self->m_);
            if (self->inRange_.erase(device.uniqueID) == 0) return;
            std::erase_if(self->heard_, [&](auto& e) { return e.first.first == device.uniqueID; });
        }
        for (auto& l : self->listeners()) l->stationLostDevice(device);
    });
}

void Station::advertisementChanged(const std::string& fromUniqueID, const std::string& service, const Bytes& payload,
                                   const Bytes& options) {
    std::weak_ptr<Station> weak = weak_from_this();
    queue_->async([weak, fromUniqueID, service, payload, options] {
        auto self = weak.lock();
        if (!self) return;
        auto device = self->deviceInRange(fromUniqueID);
        if (device) {
            std::lock_guard l(self->m_);
            if (payload.empty()) {
                self->heard_.erase({fromUniqueID, service});
            } else {
                self->heard_[{fromUniqueID, service}] = {payload, options};
            }
        }
        if (!device) {
            KESTROS_LOG(log::kInfo, "radio medium: dropping an advertisement of {}, which is not in range", fromUniqueID);
            return;
        }
        for (auto& l : self->listeners()) l->stationReceivedAdvertisement(*device, service, payload, options);
    });
}

void Station::requestArrived(uint64_t requestID, const DeviceRecord& from, const std::string& service,
                             const Bytes& body) {
    std::weak_ptr<Station> weak = weak_from_this();
    queue_->async([weak, requestID, from, service, body] {
        auto self = weak.lock();
        if (!self) return;
        RequestHandler handler;
        std::shared_ptr<MediumPort> port;
        {
            std::lock_guard l(self->m_);
            auto it = self->handlers_.find(service);
            if (it != self->handlers_.end()) handler = it->second;
            port = self->port_;
        }
        if (!port) return;
        if (!handler) {
            port->answer(requestID, mediumError(MediumError::NotServed, "no requests served for " + service));
            return;
        }
        auto once = std::make_shared<std::once_flag>();
        std::weak_ptr<MediumPort> weakPort = port;
        handler(from, body, [weakPort, once, requestID](Result<Bytes> answer) {
            std::call_once(*once, [&] {
                if (auto p = weakPort.lock()) p->answer(requestID, answer);
            });
        });
    });
}

void Station::answerArrived(uint64_t requestID, const Result<Bytes>& answer) {
    std::weak_ptr<Station> weak = weak_from_this();
    queue_->async([weak, requestID, answer] {
        if (auto self = weak.lock()) self->finish(requestID, answer);
    });
}

void Station::mediumClosed() {
    std::weak_ptr<Station> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        KESTROS_LOG(log::kErr, "radio medium: the connection of {} to the medium broke", self->self_.uniqueID);
        std::map<std::string, DeviceRecord> lost;
        {
            std::lock_guard l(self->m_);
            lost.swap(self->inRange_);
            self->heard_.clear();
        }
        self->leave();
        for (auto& [id, device] : lost) {
            for (auto& l : self->listeners()) l->stationLostDevice(device);
        }
    });
}

}  // namespace kestros::bt
