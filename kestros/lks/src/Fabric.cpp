#include "kestros/lks/Fabric.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>

#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "Uplink.h"

namespace kestros::lks {

namespace {

Error lksError(LKSErrorCode code, std::string description) {
    return Error(kLKSErrorDomain, int64_t(code), std::move(description));
}

std::string uniqueIDOfDestination(const std::string& destination) {
    std::string_view prefix = kDeviceDestinationPrefix;
    if (destination.size() > prefix.size() && destination.compare(0, prefix.size(), prefix) == 0)
        return destination.substr(prefix.size());
    return {};
}

}  // namespace

double Envelope::timeout() const {
    auto t = options.getDouble(LKSSendMessageOptionTimeoutKey);
    if (!t) {
        if (auto i = options.getInt(LKSSendMessageOptionTimeoutKey)) t = double(*i);
    }
    return t && *t > 0 ? *t : 0;
}

bool Envelope::fireAndForget() const {
    const plist::Value* v = options.get(LKSSendMessageOptionFireAndForgetKey);
    return v && v->truthValue();
}

// ---------------------------------------------------------------------------------------------
// Fabric

struct Fabric::Impl : std::enable_shared_from_this<Fabric::Impl> {
    using Action = std::function<void()>;
    // The calls owed to one device, in the order the fabric's state changed. Callbacks run outside
    // the fabric's lock, on whichever thread made the change; without this, two threads changing
    // the device set at once could hand a device the older list last, and it would go on seeing
    // a device that left, or miss one that is there.
    struct Outbox {
        std::mutex m;
        std::deque<Action> actions;
        bool running = false;  // some thread is running this box's actions
    };
    struct Member {
        DeviceRecord record;
        std::weak_ptr<Station> station;
        bool attached = false;
        bool reachable = true;
        bool nearby = true;
        double lastActivity = 0;  // when it was last reachable, for a device that is away
        int failures = 0;
        int64_t failureCode = kLKSErrorDeliveryFailed;
        std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
    };
    // What a change owes, collected under the fabric's lock and run after it.
    struct Pending {
        std::vector<std::shared_ptr<Outbox>> boxes;
    };
    // One send: the outcome goes to the sender once every recipient is settled.
    struct Outstanding {
        std::string sender;
        std::string service;
        std::string identifier;
        bool fireAndForget = false;
        size_t remaining = 0;
        std::optional<Error> failure;
    };
    struct Waiting {
        uint64_t send = 0;
        std::string recipient;
        Envelope envelope;
        std::string sender;
    };

    std::mutex m;
    // Every device seen, attached or gone, so that a send to a device that is away can wait.
    std::map<std::string, Member> members;
    std::map<uint64_t, Outstanding> outstanding;
    std::map<uint64_t, Waiting> waiting;  // by waiting id
    uint64_t nextSend = 1;
    uint64_t nextWaiting = 1;
    dispatch::QueuePtr timers = dispatch::Queue::createSerial("com.quillon.kestros.lks.fabric");
    TransitHook transit;
    size_t waitingLimit = kDefaultWaitingLimit;
    // Sending services (sender id, service) that had a send refused for want of space.
    std::set<std::pair<std::string, std::string>> full;

    size_t waitingOfLocked(const std::string& sender, const std::string& service) const {
        size_t n = 0;
        for (auto& [id, w] : waiting)
            if (w.sender == sender && w.envelope.service == service) ++n;
        return n;
    }

    // A message left the waiting list: a sending service that was refused hears of the room.
    void leftWaitingLocked(const std::string& sender, const std::string& service, Pending& pending) {
        auto key = std::make_pair(sender, service);
        if (!full.count(key) || waitingOfLocked(sender, service) >= waitingLimit) return;
        full.erase(key);
        auto sm = members.find(sender);
        if (sm == members.end() || !sm->second.attached) return;
        auto st = sm->second.station;
        postLocked(sm->second, [st, service] {
            if (auto s = st.lock()) s->spaceAvailable(service);
        }, pending);
    }

    // Queued while the fabric's lock is held, so that each box holds its calls in the fabric's order.
    static void postLocked(Member& m, Action action, Pending& pending) {
        {
            std::lock_guard l(m.outbox->m);
            m.outbox->actions.push_back(std::move(action));
        }
        if (std::find(pending.boxes.begin(), pending.boxes.end(), m.outbox) == pending.boxes.end())
            pending.boxes.push_back(m.outbox);
    }

    std::vector<Device> devicesForLocked(const std::string& id) const {
        std::vector<Device> out;
        auto me = members.find(id);
        if (me == members.end()) return out;
        for (auto& [other, m] : members)
            if (other != id && m.attached && m.record.account == me->second.record.account) {
                DeviceRecord r = m.record;
                r.isConnected = m.reachable;
                r.isNearby = m.nearby;
                r.lastActivityDate = m.reachable ? time::absoluteTime() : m.lastActivity;
                out.emplace_back(std::move(r));
            }
        return out;
    }

    // Device-list updates for every attached device of the account.
    void announceLocked(const std::string& account, Pending& pending, const std::string& except = {}) {
        for (auto& [id, m] : members) {
            if (!m.attached || m.record.account != account || (!except.empty() && id == except)) continue;
            auto st = m.station;
            auto list = devicesForLocked(id);
            postLocked(m, [st, list] {
                if (auto s = st.lock()) s->devicesChanged(list);
            }, pending);
        }
    }

    // One recipient settled.
    void settleLocked(uint64_t sendId, std::optional<Error> failure, Pending& pending) {
        auto it = outstanding.find(sendId);
        if (it == outstanding.end()) return;
        auto& o = it->second;
        if (failure && !o.failure) o.failure = std::move(failure);
        if (o.remaining > 0) --o.remaining;
        if (o.remaining > 0) return;
        Outstanding done = std::move(o);
        outstanding.erase(it);
        if (done.fireAndForget) return;
        auto sm = members.find(done.sender);
        if (sm == members.end() || !sm->second.attached) return;
        auto st = sm->second.station;
        postLocked(sm->second, [st, done] {
            if (auto s = st.lock()) s->sendCompleted(done.service, done.identifier, !done.failure, done.failure);
        }, pending);
    }

    // Hands an envelope to a reachable attached recipient, or records the failure.
    void offerLocked(uint64_t sendId, const std::string& recipient, Envelope envelope, Pending& pending) {
        auto& m = members[recipient];
        if (m.failures > 0) {
            --m.failures;
            settleLocked(sendId, lksError(LKSErrorCode(m.failureCode), "delivery to " + recipient + " failed"), pending);
            return;
        }
        envelope.recipientID = recipient;
        auto st = m.station;
        postLocked(m, [st, envelope = std::move(envelope)] {
            if (auto s = st.lock()) s->deliver(envelope);
        }, pending);
        settleLocked(sendId, std::nullopt, pending);
    }

    void releaseWaitingFor(const std::string& recipient, Pending& pending) {
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->second.recipient != recipient) {
                ++it;
                continue;
            }
            Waiting w = std::move(it->second);
            it = waiting.erase(it);
            std::string service = w.envelope.service;
            offerLocked(w.send, w.recipient, std::move(w.envelope), pending);
            leftWaitingLocked(w.sender, service, pending);
        }
    }

    // Runs each box's calls in order. A box another thread is running (or this one, further up
    // the stack, when a callback calls back into the fabric) is left to it: that thread takes
    // what was added before it stops.
    static void run(Pending& pending) {
        for (auto& box : pending.boxes) {
            std::unique_lock l(box->m);
            if (box->running) continue;
            box->running = true;
            while (!box->actions.empty()) {
                Action a = std::move(box->actions.front());
                box->actions.pop_front();
                l.unlock();
                a();
                a = nullptr;  // what it holds goes before the lock is taken again
                l.lock();
            }
            box->running = false;
        }
    }
};

Fabric::Fabric() : impl_(std::make_shared<Impl>()) {}
Fabric::~Fabric() = default;

std::shared_ptr<Fabric> Fabric::create() { return std::shared_ptr<Fabric>(new Fabric()); }

namespace {
// Never destroyed: connections and services on queue threads ask for these also while the
// process exits.
std::mutex& gSharedMutex = *new std::mutex;
std::shared_ptr<Fabric>& gShared = *new std::shared_ptr<Fabric>;
EndpointPtr& gLocal = *new EndpointPtr;
std::once_flag gResetOnce;

void registerReset() {
    std::call_once(gResetOnce, [] {
        registerSingletonReset([] {
            EndpointPtr local;
            std::shared_ptr<Fabric> shared;
            {
                std::lock_guard l(gSharedMutex);
                local = std::move(gLocal);
                shared = std::move(gShared);
            }
            if (local) local->detach();
        });
    });
}
}  // namespace

std::shared_ptr<Fabric> Fabric::shared() {
    registerReset();
    std::lock_guard l(gSharedMutex);
    if (!gShared) gShared = create();
    return gShared;
}

Status Fabric::attach(const DeviceRecord& record, std::weak_ptr<Station> station) {
    if (record.uniqueID.empty()) return lksError(kLKSErrorInvalidArguments, "a device needs a unique id");
    Impl::Pending pending;
    {
        std::lock_guard l(impl_->m);
        if (auto it = impl_->members.find(record.uniqueID); it != impl_->members.end() && it->second.attached)
            return lksError(kLKSErrorInvalidArguments, "device " + record.uniqueID + " is attached already");
        if (record.isDefaultPairedDevice) {
            // The default paired device is the other end of the one pair of an account: two devices
            // hold the flag at most. A further device that says it is paired would pass every
            // peer's sender check, so it is refused until one of the pair leaves.
            std::vector<std::string> pair;
            for (auto& [id, other] : impl_->members)
                if (other.attached && other.record.account == record.account && other.record.isDefaultPairedDevice)
                    pair.push_back(id);
            if (pair.size() >= 2) {
                KESTROS_LOG(log::kWarning, "lks: refusing device {}: it says it is paired, but {} and {} are the pair",
                            record.uniqueID, pair[0], pair[1]);
                return lksError(kLKSErrorInvalidArguments, "device " + record.uniqueID +
                                                               " is refused: the account's pair is " + pair[0] +
                                                               " and " + pair[1]);
            }
        }
        auto& m = impl_->members[record.uniqueID];
        m.record = record;
        m.station = std::move(station);
        m.attached = true;
        impl_->announceLocked(record.account, pending);
        if (m.reachable) impl_->releaseWaitingFor(record.uniqueID, pending);
    }
    Impl::run(pending);
    return {};
}

void Fabric::detach(const std::string& uniqueID) {
    Impl::Pending pending;
    {
        std::lock_guard l(impl_->m);
        auto it = impl_->members.find(uniqueID);
        if (it == impl_->members.end() || !it->second.attached) return;
        it->second.attached = false;
        it->second.station.reset();
        impl_->announceLocked(it->second.record.account, pending);
    }
    Impl::run(pending);
}

std::vector<Device> Fabric::devicesFor(const std::string& uniqueID) const {
    std::lock_guard l(impl_->m);
    return impl_->devicesForLocked(uniqueID);
}

std::optional<DeviceRecord> Fabric::record(const std::string& uniqueID) const {
    std::lock_guard l(impl_->m);
    auto it = impl_->members.find(uniqueID);
    if (it == impl_->members.end()) return std::nullopt;
    return it->second.record;
}

Status Fabric::send(const std::string& senderID, const std::set<std::string>& destinations, Envelope envelope) {
    if (envelope.service.empty()) return lksError(kLKSErrorInvalidArguments, "a message needs a service");
    TransitHook transit;
    {
        std::lock_guard l(impl_->m);
        transit = impl_->transit;
    }
    if (transit) transit(senderID, envelope);
    Impl::Pending pending;
    {
        std::lock_guard l(impl_->m);
        auto sm = impl_->members.find(senderID);
        if (sm == impl_->members.end() || !sm->second.attached)
            return lksError(kLKSErrorNotConnected, "sender is not on the fabric");
        const std::string account = sm->second.record.account;
        std::set<std::string> recipients;
        for (auto& d : destinations) {
            if (d == LKSDefaultPairedDevice) {
                for (auto& [id, m] : impl_->members)
                    if (id != senderID && m.record.account == account && m.record.isDefaultPairedDevice &&
                        m.attached)
                        recipients.insert(id);
                continue;
            }
            auto id = uniqueIDOfDestination(d);
            auto it = impl_->members.find(id);
            if (id.empty() || id == senderID || it == impl_->members.end() || it->second.record.account != account)
                continue;  // not a device of this account: never served
            recipients.insert(id);
        }
        if (recipients.empty())
            return lksError(kLKSErrorNoDestinations, "no destination is a device of this account");

        envelope.senderID = senderID;  // whatever the sender claimed
        uint64_t sendId = impl_->nextSend++;
        auto& o = impl_->outstanding[sendId];
        o.sender = senderID;
        o.service = envelope.service;
        o.identifier = envelope.identifier;
        o.fireAndForget = envelope.fireAndForget();
        o.remaining = recipients.size();
        double timeout = envelope.timeout();
        for (auto& r : recipients) {
            auto& m = impl_->members[r];
            if (m.attached && m.reachable) {
                impl_->offerLocked(sendId, r, envelope, pending);
            } else if (timeout > 0 && impl_->waitingOfLocked(senderID, envelope.service) >= impl_->waitingLimit) {
                impl_->full.insert({senderID, envelope.service});
                impl_->settleLocked(sendId, lksError(kLKSErrorNoSpace, "no space to keep the message for " + r),
                                    pending);
            } else if (timeout > 0) {
                uint64_t wid = impl_->nextWaiting++;
                impl_->waiting[wid] = Impl::Waiting{sendId, r, envelope, senderID};
                std::weak_ptr<Impl> weak = impl_;
                impl_->timers->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(timeout)),
                                     [weak, wid] {
                                         auto impl = weak.lock();
                                         if (!impl) return;
                                         Impl::Pending due;
                                         {
                                             std::lock_guard l(impl->m);
                                             auto it = impl->waiting.find(wid);
                                             if (it == impl->waiting.end()) return;
                                             uint64_t s = it->second.send;
                                             std::string sender = it->second.sender;
                                             std::string service = it->second.envelope.service;
                                             impl->waiting.erase(it);
                                             impl->settleLocked(s, lksError(kLKSErrorTimedOut, "the device did not come in time"), due);
                                             impl->leftWaitingLocked(sender, service, due);
                                         }
                                         Impl::run(due);
                                     });
            } else {
                impl_->settleLocked(sendId, lksError(kLKSErrorDeliveryFailed, "device " + r + " is not reachable"),
                                    pending);
            }
        }
    }
    Impl::run(pending);
    return {};
}

void Fabric::setTransitHook(TransitHook hook) {
    std::lock_guard l(impl_->m);
    impl_->transit = std::move(hook);
}

void Fabric::setWaitingLimit(size_t limit) {
    Impl::Pending pending;
    {
        std::lock_guard l(impl_->m);
        impl_->waitingLimit = limit;
        auto full = impl_->full;
        for (auto& [sender, service] : full) impl_->leftWaitingLocked(sender, service, pending);
    }
    Impl::run(pending);
}

void Fabric::failNextSends(const std::string& uniqueID, int count, int64_t code) {
    std::lock_guard l(impl_->m);
    auto& m = impl_->members[uniqueID];
    m.failures = std::max(0, count);
    m.failureCode = code;
}

void Fabric::setReachable(const std::string& uniqueID, bool reachable) {
    Impl::Pending pending;
    {
        std::lock_guard l(impl_->m);
        auto& m = impl_->members[uniqueID];
        bool changed = m.reachable != reachable;
        if (changed && !reachable) m.lastActivity = time::absoluteTime();
        m.reachable = reachable;
        if (reachable && m.attached) impl_->releaseWaitingFor(uniqueID, pending);
        // The other devices see it come in reach or go out of it.
        if (changed && m.attached) impl_->announceLocked(m.record.account, pending, uniqueID);
    }
    Impl::run(pending);
}

void Fabric::setNearby(const std::string& uniqueID, bool nearby) {
    Impl::Pending pending;
    {
        std::lock_guard l(impl_->m);
        auto& m = impl_->members[uniqueID];
        bool changed = m.nearby != nearby;
        m.nearby = nearby;
        if (changed && m.attached) impl_->announceLocked(m.record.account, pending, uniqueID);
    }
    Impl::run(pending);
}

// ---------------------------------------------------------------------------------------------
// Endpoint

namespace {

struct InProcessUplink final : Endpoint::Uplink {
    std::weak_ptr<Fabric> fabric;
    std::string id;
    Status send(const std::set<std::string>& destinations, Envelope envelope) override {
        auto f = fabric.lock();
        if (!f) return lksError(kLKSErrorNotConnected, "the fabric is gone");
        return f->send(id, destinations, std::move(envelope));
    }
    void detach() override {
        if (auto f = fabric.lock()) f->detach(id);
        fabric.reset();
    }
    bool connected() const override { return !fabric.expired(); }
};

}  // namespace

Endpoint::Uplink::~Uplink() = default;

Endpoint::Endpoint(DeviceRecord record) : record_(std::move(record)) {}

Endpoint::~Endpoint() {
    if (uplink_) uplink_->detach();
}

Result<EndpointPtr> Endpoint::attach(DeviceRecord record, std::shared_ptr<Fabric> fabric) {
    if (!fabric) fabric = Fabric::shared();
    auto e = EndpointPtr(new Endpoint(std::move(record)));
    auto up = std::make_unique<InProcessUplink>();
    up->fabric = fabric;
    up->id = e->record_.uniqueID;
    e->uplink_ = std::move(up);
    if (auto s = fabric->attach(e->record_, e); !s) {
        static_cast<InProcessUplink*>(e->uplink_.get())->fabric.reset();
        return s.error();
    }
    return e;
}

Result<EndpointPtr> Endpoint::connect(DeviceRecord record, const std::string& hubName) {
    auto e = EndpointPtr(new Endpoint(std::move(record)));
    auto up = detail::connectUplink(e, hubName);
    if (!up) return up.error();
    e->uplink_ = std::move(*up);
    e->hubName_ = hubName;
    return e;
}

EndpointPtr Endpoint::local() {
    registerReset();
    {
        std::lock_guard l(gSharedMutex);
        if (gLocal) return gLocal;
    }
    // One maker at a time: two threads asking first would each join the fabric as this device.
    static std::mutex creating;
    std::lock_guard oneMaker(creating);
    {
        std::lock_guard l(gSharedMutex);
        if (gLocal) return gLocal;
    }
    DeviceRecord record = localDeviceRecord();
    EndpointPtr made;
    if (auto hub = configuredHubName(); !hub.empty()) {
        auto c = connect(record, hub);
        if (c) made = *c;
        else
            KESTROS_LOG(log::kWarning, "lks: cannot join the device fabric \"{}\" ({}); messages stay in this process",
                        hub, c.error().localizedDescription());
    }
    if (!made) {
        auto a = attach(record);
        if (a) made = *a;
        else {
            KESTROS_LOG(log::kErr, "lks: this device cannot join the in-process fabric: {}",
                        a.error().localizedDescription());
            made = EndpointPtr(new Endpoint(record));
        }
    }
    std::lock_guard l(gSharedMutex);
    if (!gLocal) gLocal = made;
    return gLocal;
}

std::vector<Device> Endpoint::devices() const {
    std::lock_guard l(m_);
    return devices_;
}

Account Endpoint::account() const { return Account{record_.account, record_.account, true}; }

bool Endpoint::connected() const { return uplink_ && uplink_->connected(); }

void Endpoint::detach() {
    if (uplink_) uplink_->detach();
}

std::vector<Envelope> Endpoint::received() const {
    std::lock_guard l(m_);
    return {received_.begin(), received_.end()};
}

void Endpoint::clearReceived() {
    std::lock_guard l(m_);
    received_.clear();
}

void Endpoint::setReceiveHook(std::function<void(const Envelope&)> hook) {
    std::lock_guard l(m_);
    hook_ = std::move(hook);
}

Status Endpoint::send(const std::set<std::string>& destinations, Envelope envelope) {
    if (!uplink_) return lksError(kLKSErrorNotConnected, "this device is not on a fabric");
    if (envelope.kind == PayloadKind::Message ? !envelope.payload.isDictionary() : !envelope.payload.isData())
        return lksError(kLKSErrorInvalidArguments, "the payload does not match its kind");
    if (envelope.kind != PayloadKind::Message && envelope.payload.dataValue().size() > kMaxPayloadBytes)
        return lksError(kLKSErrorInvalidArguments, "the payload is too large");
    if (envelope.kind == PayloadKind::Message) {
        auto bytes = plist::encodeBinary(envelope.payload);
        if (!bytes) return bytes.error();
        if (bytes->size() > kMaxPayloadBytes) return lksError(kLKSErrorInvalidArguments, "the message is too large");
    }
    return uplink_->send(destinations, std::move(envelope));
}

void Endpoint::addService(const std::shared_ptr<Service>& service) {
    std::vector<Envelope> waiting;
    {
        std::lock_guard l(m_);
        std::erase_if(services_, [](const std::weak_ptr<Service>& w) { return w.expired(); });
        services_.push_back(service);
        for (auto it = unclaimed_.begin(); it != unclaimed_.end();)
            if (it->envelope.service == service->serviceName() && !it->routed) {
                waiting.push_back(std::move(it->envelope));
                it = unclaimed_.erase(it);
            } else {
                ++it;
            }
    }
    for (auto& e : waiting) handToServices(e);
}

void Endpoint::claimWaiting(const std::shared_ptr<Service>& service, const Service::DelegateEntry& entry) {
    std::vector<Unclaimed> waiting;
    {
        std::lock_guard l(m_);
        for (auto it = unclaimed_.begin(); it != unclaimed_.end();)
            if (it->envelope.service == service->serviceName()) {
                waiting.push_back(std::move(*it));
                it = unclaimed_.erase(it);
            } else {
                ++it;
            }
    }
    for (auto& w : waiting) {
        if (w.routed) handTo(service, {entry}, w.envelope);  // the others had it
        else handToServices(w.envelope);
    }
}

void Endpoint::removeService(const Service* service) {
    std::lock_guard l(m_);
    std::erase_if(services_, [&](const std::weak_ptr<Service>& w) {
        auto s = w.lock();
        return !s || s.get() == service;
    });
}

std::vector<std::shared_ptr<Service>> Endpoint::servicesNamed(const std::string& name) const {
    std::vector<std::shared_ptr<Service>> out;
    std::lock_guard l(m_);
    for (auto& w : services_)
        if (auto s = w.lock(); s && s->serviceName() == name) out.push_back(std::move(s));
    return out;
}

void Endpoint::deliver(const Envelope& envelope) {
    std::function<void(const Envelope&)> hook;
    {
        std::lock_guard l(m_);
        received_.push_back(envelope);
        while (received_.size() > kMaxRecorded) received_.pop_front();
        hook = hook_;
    }
    if (hook) hook(envelope);
    handToServices(envelope);
}

void Endpoint::handToServices(const Envelope& envelope) {
    std::vector<std::shared_ptr<Service>> all, services;  // released after the lock
    {
        // Looked up and kept under one lock, so a service made meanwhile still finds it.
        std::lock_guard l(m_);
        for (auto& w : services_)
            if (auto s = w.lock()) all.push_back(std::move(s));
        bool owned = false;
        for (auto& s : all)
            if (s->serviceName() == envelope.service) {
                services.push_back(s);
                owned = owned || s->hasOwnerDelegate() ||
                        (envelope.kind == PayloadKind::Protobuf &&
                         s->protobufActionFor(envelope.protobufType, envelope.isResponse));
            }
        if (!owned) {
            // Kept for the owner's first delegate; the platform's own are told now.
            unclaimed_.push_back({envelope, !services.empty()});
            while (unclaimed_.size() > kMaxUnclaimed) unclaimed_.pop_front();
            if (services.empty()) return;
        }
    }
    for (auto& service : services) handTo(service, service->delegates(), envelope);
}

namespace {
MessageContext contextOf(const Envelope& envelope) {
    MessageContext ctx;
    ctx.outgoingResponseIdentifier = envelope.identifier;
    ctx.incomingResponseIdentifier = envelope.options.getString(LKSSendMessageOptionPeerResponseIdentifierKey).value_or("");
    ctx.senderUniqueID = envelope.senderID;
    ctx.fromID = std::string(kDeviceDestinationPrefix) + envelope.senderID;
    const plist::Value* expects = envelope.options.get(LKSSendMessageOptionExpectsPeerResponseKey);
    ctx.expectsPeerResponse = expects && expects->truthValue();
    ctx.priority = envelope.priority;
    return ctx;
}
}  // namespace

void Endpoint::handTo(const std::shared_ptr<Service>& service, const std::vector<Service::DelegateEntry>& entries,
                      const Envelope& envelope) {
    if (envelope.kind == PayloadKind::Protobuf) {
        if (auto a = service->protobufActionFor(envelope.protobufType, envelope.isResponse)) {
            Protobuf p(envelope.payload.dataValue(), envelope.protobufType, envelope.isResponse);
            p.context = std::make_shared<const MessageContext>(contextOf(envelope));
            std::weak_ptr<Service> ws = service;
            a->queue->async([ws, action = std::move(a->action), p = std::move(p)] {
                if (ws.lock()) action(p);
            });
            return;
        }
    }
    for (auto& d : entries) tell(service, d, envelope);
}

void Endpoint::tell(const std::shared_ptr<Service>& service, const Service::DelegateEntry& d, const Envelope& envelope) {
    MessageContext ctx = contextOf(envelope);
    Account account = this->account();
    account.serviceName = service->serviceName();
    std::weak_ptr<Service> ws = service;
    d.queue->async([ws, wd = d.delegate, envelope, ctx, account] {
        auto s = ws.lock();
        auto del = wd.lock();
        if (!s || !del) return;
        switch (envelope.kind) {
        case PayloadKind::Message:
            del->serviceAccountIncomingMessageFromIDContext(*s, account, envelope.payload, ctx.fromID, ctx);
            break;
        case PayloadKind::Data:
            del->serviceAccountIncomingDataFromIDContext(*s, account, envelope.payload.dataValue(), ctx.fromID, ctx);
            break;
        case PayloadKind::Protobuf: {
            Protobuf p(envelope.payload.dataValue(), envelope.protobufType, envelope.isResponse);
            p.context = std::make_shared<const MessageContext>(ctx);
            del->serviceAccountIncomingUnhandledProtobufFromIDContext(*s, account, p, ctx.fromID, ctx);
            break;
        }
        }
    });
}

void Endpoint::devicesChanged(const std::vector<Device>& devices) {
    std::vector<std::shared_ptr<Service>> services;
    bool onlyReachChanged = false;
    {
        std::lock_guard l(m_);
        // The same devices with another reach is a nearby-devices change, not a new list.
        onlyReachChanged = devices.size() == devices_.size() &&
                           std::equal(devices.begin(), devices.end(), devices_.begin(), [](const Device& a, const Device& b) {
                               return a.uniqueIDOverride() == b.uniqueIDOverride();
                           }) &&
                           !std::equal(devices.begin(), devices.end(), devices_.begin(), [](const Device& a, const Device& b) {
                               return a.isConnected() == b.isConnected() && a.isNearby() == b.isNearby();
                           });
        devices_ = devices;
        for (auto& w : services_)
            if (auto s = w.lock()) services.push_back(std::move(s));
    }
    for (auto& service : services)
        for (auto& d : service->delegates()) {
            std::weak_ptr<Service> ws = service;
            d.queue->async([ws, wd = d.delegate, devices, onlyReachChanged] {
                auto s = ws.lock();
                auto del = wd.lock();
                if (!s || !del) return;
                if (onlyReachChanged) del->serviceNearbyDevicesChanged(*s, devices);
                else del->serviceDevicesChanged(*s, devices);
            });
        }
}

void Endpoint::sendCompleted(const std::string& service, const std::string& identifier, bool success,
                             const std::optional<Error>& error) {
    Account account = this->account();
    account.serviceName = service;
    for (auto& s : servicesNamed(service))
        for (auto& d : s->delegates()) {
            std::weak_ptr<Service> ws = s;
            d.queue->async([ws, wd = d.delegate, account, identifier, success, error] {
                auto sv = ws.lock();
                auto del = wd.lock();
                if (sv && del) del->serviceAccountIdentifierDidSendWithSuccessError(*sv, account, identifier, success, error);
            });
        }
}

void Endpoint::spaceAvailable(const std::string& service) {
    for (auto& s : servicesNamed(service))
        for (auto& d : s->delegates()) {
            std::weak_ptr<Service> ws = s;
            d.queue->async([ws, wd = d.delegate] {
                auto sv = ws.lock();
                auto del = wd.lock();
                if (sv && del) del->serviceSpaceDidBecomeAvailable(*sv);
            });
        }
}

// ---------------------------------------------------------------------------------------------
// The local device's identity

namespace {
constexpr char kConfigPath[] = "/Library/Preferences/com.quillon.kestros.lks.plist";
constexpr char kLocalIDPath[] = "/var/mobile/Library/IdentityServices/LocalDeviceID";

plist::Value readConfig() {
    auto v = plist::readFile(root::path(kConfigPath));
    if (v && v->isDictionary()) return *v;
    return plist::Value::dictionary({});
}
}  // namespace

DeviceRecord localDeviceRecord() {
    DeviceRecord r;
    auto idPath = root::path(kLocalIDPath);
    if (auto text = root::readFile(idPath, 256); text && UUID::parse(*text)) {
        r.uniqueID = *text;
    } else {
        r.uniqueID = UUID::createString();
        (void)root::createDirectories(idPath.parent_path(), 0755);
        if (auto s = root::writeFileAtomically(idPath, r.uniqueID, 0644); !s)
            KESTROS_LOG(log::kWarning, "lks: cannot keep this device's id in {}: {}", idPath.string(),
                        s.error().localizedDescription());
    }
    auto config = readConfig();
    r.name = config.getString("DeviceName").value_or("Wrist Device");
    r.modelIdentifier = config.getString("ModelIdentifier").value_or("Wrist1,1");
    r.account = config.getString("Account").value_or("local-account");
    r.isDefaultPairedDevice = config.getBool("IsDefaultPairedDevice").value_or(false);
    r.productName = config.getString("ProductName").value_or("");
    r.productVersion = config.getString("ProductVersion").value_or("");
    r.productBuildVersion = config.getString("ProductBuildVersion").value_or("");
    return r;
}

std::string configuredHubName() {
    if (const char* env = std::getenv("KESTROS_LKS_FABRIC"); env && *env) return env;
    return readConfig().getString("Fabric").value_or("");
}

std::optional<std::string> configuredAccount() {
    auto account = readConfig().getString("Account");
    if (!account || account->empty()) return std::nullopt;
    return account;
}

std::string hubAddress(const std::string& hubName) { return std::string(1, '\0') + "k.lks." + hubName; }

}  // namespace kestros::lks
