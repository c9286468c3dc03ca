#include "kestros/dwx/DWXCallServicesConnection.h"

#include "kestros/log/Log.h"

using kestros::plist::Value;

struct DWXCallServicesConnection::Receiver : DWXCallServicesClient {
    std::weak_ptr<DWXCallServicesConnection> owner;
    void handleCurrentCallsChanged(Value calls) override {
        if (auto o = owner.lock()) o->received({decodeCalls(calls), std::nullopt});
    }
    void handleCurrentCallsChangedCallDisconnected(Value calls, Value call) override {
        auto o = owner.lock();
        if (!o) return;
        Update u{decodeCalls(calls), std::nullopt};
        if (auto c = DWXProxyCall::fromPlist(call)) u.disconnected = std::move(*c);
        o->received(std::move(u));
    }
    void handleCallModelStateChanged(Value state) override {
        if (auto o = owner.lock()) o->receivedCallModelState(std::move(state));
    }
    void handleLocalFrequencyChanged(double, std::vector<std::string>) override {}
    void handleRemoteFrequencyChanged(double, std::vector<std::string>) override {}
    void handleCallControlFailureWithUserInfo(Value) override {}
    void handleNotificationName(std::string name, std::string identifier, Value) override {
        if (auto o = owner.lock()) o->receivedNotification(name, identifier);
    }
    void handleConversationReceivedData(kestros::plist::Bytes, std::string) override {}
};

std::shared_ptr<DWXCallServicesConnection> DWXCallServicesConnection::create(UpdateHandler onUpdate,
                                                                             NotificationHandler onNotification) {
    auto self = std::shared_ptr<DWXCallServicesConnection>(new DWXCallServicesConnection());
    self->onUpdate_ = std::move(onUpdate);
    self->onNotification_ = std::move(onNotification);
    self->receiver_ = std::make_shared<Receiver>();
    self->receiver_->owner = self;
    self->connection_ = kestros::qpc::ObjectConnection::toService(DWXCallStateControllerServiceName);
    self->connection_->setRemoteObjectInterface(ringwardDaemonDelegateQPCInterface());
    self->connection_->setExportedInterface(callServicesClientQPCInterface());
    self->connection_->setExportedObject<DWXCallServicesClient>(self->receiver_);
    self->connection_->resume();
    return self;
}

DWXCallServicesConnection::~DWXCallServicesConnection() { invalidate(); }

void DWXCallServicesConnection::invalidate() {
    if (connection_) connection_->invalidate();
}

void DWXCallServicesConnection::requestInitialState(
    std::function<void(std::vector<DWXProxyCall>, Value)> done) {
    std::weak_ptr<DWXCallServicesConnection> weak = weak_from_this();
    daemon().call<&DWXRingwardDaemonDelegate::requestInitialState>([weak, done](Value calls, Value state) {
        auto decoded = decodeCalls(calls);
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_);
            self->calls_ = decoded;
            self->callModelState_ = state;
        }
        if (done) done(std::move(decoded), std::move(state));
    });
}

kestros::qpc::Proxy<DWXRingwardDaemonDelegate> DWXCallServicesConnection::daemon() {
    return connection_->remoteObjectProxy<DWXRingwardDaemonDelegate>();
}

std::vector<DWXProxyCall> DWXCallServicesConnection::currentCalls() const {
    std::lock_guard lock(m_);
    return calls_;
}

std::vector<DWXCallServicesConnection::Update> DWXCallServicesConnection::updates() const {
    std::lock_guard lock(m_);
    return updates_;
}

Value DWXCallServicesConnection::callModelState() const {
    std::lock_guard lock(m_);
    return callModelState_;
}

void DWXCallServicesConnection::receivedCallModelState(Value state) {
    // Only a record is a state; anything else from the wire is dropped.
    if (!state.isDictionary()) {
        kestros::log::message(kestros::log::kWarning, "Dropping a call model state that is no dictionary");
        return;
    }
    std::lock_guard lock(m_);
    callModelState_ = std::move(state);
}

void DWXCallServicesConnection::received(Update update) {
    {
        std::lock_guard lock(m_);
        calls_ = update.calls;
        updates_.push_back(update);
    }
    if (onUpdate_) onUpdate_(update);
}

void DWXCallServicesConnection::receivedNotification(const std::string& name, const std::string& identifier) {
    if (onNotification_) onNotification_(name, identifier);
}

std::vector<DWXProxyCall> DWXCallServicesConnection::decodeCalls(const Value& calls) {
    std::vector<DWXProxyCall> out;
    for (const auto& c : calls.elements()) {
        auto p = DWXProxyCall::fromPlist(c);
        if (p) out.push_back(std::move(*p));
        else kestros::log::message(kestros::log::kWarning, "Dropping a call record: {}", p.error().localizedDescription());
    }
    return out;
}

struct DWXCallCapabilitiesConnection::Receiver : DWXCallCapabilitiesQPCClient {
    std::weak_ptr<DWXCallCapabilitiesConnection> owner;
    void capabilityStateUpdated(Value state) override {
        auto o = owner.lock();
        if (!o) return;
        if (auto s = DWXCallCapabilitiesState::fromPlist(state)) o->received(std::move(*s));
    }
};

std::shared_ptr<DWXCallCapabilitiesConnection> DWXCallCapabilitiesConnection::create(StateHandler onState,
                                                                                     std::function<void()> onInterrupted) {
    auto self = std::shared_ptr<DWXCallCapabilitiesConnection>(new DWXCallCapabilitiesConnection());
    self->onState_ = std::move(onState);
    self->receiver_ = std::make_shared<Receiver>();
    self->receiver_->owner = self;
    self->connection_ = kestros::qpc::ObjectConnection::toService(DWXCallCapabilitiesServiceName);
    if (onInterrupted) self->connection_->setInterruptionHandler(std::move(onInterrupted));
    self->connection_->setRemoteObjectInterface(callCapabilitiesServerQPCInterface());
    self->connection_->setExportedInterface(callCapabilitiesClientQPCInterface());
    self->connection_->setExportedObject<DWXCallCapabilitiesQPCClient>(self->receiver_);
    self->connection_->resume();
    return self;
}

DWXCallCapabilitiesConnection::~DWXCallCapabilitiesConnection() { invalidate(); }

void DWXCallCapabilitiesConnection::invalidate() {
    if (connection_) connection_->invalidate();
}

void DWXCallCapabilitiesConnection::callCapabilitiesState(std::function<void(DWXCallCapabilitiesState)> done) {
    server().call<&DWXCallCapabilitiesQPCServer::callCapabilitiesState>([done](Value state) {
        auto s = DWXCallCapabilitiesState::fromPlist(state);
        if (done) done(s ? std::move(*s) : DWXCallCapabilitiesState{});
    });
}

std::optional<DWXCallCapabilitiesState> DWXCallCapabilitiesConnection::callCapabilitiesStateAndWait() {
    std::optional<DWXCallCapabilitiesState> answer;
    connection_
        ->synchronousRemoteObjectProxyWithErrorHandler<DWXCallCapabilitiesQPCServer>([](const kestros::Error& e) {
            kestros::log::message(kestros::log::kWarning, "dwx: call capabilities service unavailable: {}",
                                  e.localizedDescription());
        })
        .call<&DWXCallCapabilitiesQPCServer::callCapabilitiesState>([&answer](Value state) {
            auto s = DWXCallCapabilitiesState::fromPlist(state);
            if (s) answer = std::move(*s);
            else kestros::log::message(kestros::log::kWarning, "dwx: call capabilities state does not decode; dropped");
        });
    return answer;
}

kestros::qpc::Proxy<DWXCallCapabilitiesQPCServer> DWXCallCapabilitiesConnection::server() {
    return connection_->remoteObjectProxy<DWXCallCapabilitiesQPCServer>();
}

std::vector<DWXCallCapabilitiesState> DWXCallCapabilitiesConnection::pushedStates() const {
    std::lock_guard lock(m_);
    return pushed_;
}

void DWXCallCapabilitiesConnection::received(DWXCallCapabilitiesState state) {
    {
        std::lock_guard lock(m_);
        pushed_.push_back(state);
    }
    if (onState_) onState_(state);
}
