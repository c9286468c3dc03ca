/*
 * Carries push messages from senders to the delegates of open connections, filtered by environment
 * and enabled topic. A broker fans each message out to its receivers, either directly inside one
 * process or over a distributed notification, and also reports changes of its connected and
 * token-issuing state. A connection registers weak callbacks with its broker, checks what arrives
 * under its mutex and hands the result to its delegate on its own queue. The topics a connection
 * enables are published as notify states. Shutting down unregisters the callbacks and clears those
 * states, and blocks already queued for messages, status changes and public tokens then do
 * nothing.
 */
#include "kestros/net/PushConnection.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"

namespace kestros::net {

namespace {

// The distributed notification that carries one push message between processes.
constexpr const char* kPushNotificationName = "kestros.push.message";

// Calls its receivers directly, on the sender's thread and before send returns. The environment is
// passed along unfiltered; choosing by it is left to the receiver.
class InProcessBroker : public PushBroker {
public:
    Status send(const std::string& environment, const PushMessage& message) override {
        std::vector<Receiver> receivers;
        {
            // The receivers are copied so that they run without the lock: one that adds or removes
            // a receiver, or sends again, would otherwise deadlock on this non-recursive mutex. A
            // receiver removed while a send is under way can therefore still be called once more.
            std::lock_guard lock(mutex_);
            for (const auto& [id, r] : receivers_) receivers.push_back(r);
        }
        for (const auto& r : receivers) r(environment, message);
        return {};
    }
    ReceiverId addReceiver(Receiver receiver) override {
        std::lock_guard lock(mutex_);
        // Ids start at 1, so 0 is free to mean "no receiver", and the map calls receivers in the
        // order they were added.
        receivers_.emplace(++next_, std::move(receiver));
        return next_;
    }
    void removeReceiver(ReceiverId id) override {
        std::lock_guard lock(mutex_);
        receivers_.erase(id);
    }

private:
    std::mutex mutex_;
    ReceiverId next_ = 0;
    std::map<ReceiverId, Receiver> receivers_;
};

// Posts each message as a distributed notification: the environment travels as the notification's
// object, and topic and payload as its user info.
class DistributedBroker : public PushBroker {
public:
    Status send(const std::string& environment, const PushMessage& message) override {
        auto info = plist::Value::dictionary({{"topic", plist::Value(message.topic)}, {"userInfo", message.userInfo}});
        return notify::DistributedCenter::defaultCenter().post(kPushNotificationName, environment, std::move(info));
    }
    ReceiverId addReceiver(Receiver receiver) override {
        // No object is named when observing; the environment of a post is passed to the receiver,
        // which compares it itself.
        auto token = notify::DistributedCenter::defaultCenter().addImmediateObserver(
            kPushNotificationName, std::nullopt, [receiver](const notify::DistributedNotification& n) {
                // A post without the expected shape is not a push message: dropped.
                if (!n.object || !n.userInfo.isDictionary()) return;
                auto topic = n.userInfo.getString("topic");
                const plist::Value* info = n.userInfo.get("userInfo");
                if (!topic || !info) return;
                receiver(*n.object, PushMessage{*topic, *info});
            });
        // 0 stands for a failed registration, and removeReceiver ignores it.
        if (!token.ok()) return 0;
        return token->id();
    }
    void removeReceiver(ReceiverId id) override {
        if (id != 0) notify::DistributedCenter::defaultCenter().removeObserver(notify::ObserverToken(id));
    }
};

// Guards gBroker, both its first creation and its replacement.
std::mutex gBrokerMutex;
std::shared_ptr<PushBroker>* gBroker = nullptr;  // leaked: connections may outlive static destruction

PushToken randomToken() {
    PushToken token(32);
    if (RAND_bytes(token.data(), static_cast<int>(token.size())) != 1) token.assign(32, 0);
    return token;
}

// Registers the name just long enough to set its state. The state is set before the post, so an
// observer woken by the post already reads the new value.
void setTopicState(const std::string& environment, const std::string& topic, uint64_t state) {
    const std::string name = pushTopicStateName(environment, topic);
    int token = notify::NOTIFY_TOKEN_INVALID;
    uint32_t status = notify::notify_register_check(name.c_str(), &token);
    // If the registration failed there is no token to cancel, and the failure goes straight to the
    // log line below.
    if (status == notify::NOTIFY_STATUS_OK) {
        status = notify::notify_set_state(token, state);
        if (status == notify::NOTIFY_STATUS_OK) status = notify::notify_post(name.c_str());
        notify::notify_cancel(token);
    }
    // Delivery does not depend on it; only observers of the state miss the change.
    if (status != notify::NOTIFY_STATUS_OK)
        KESTROS_LOG(log::kWarning, "push: could not publish the state of topic {} ({})", topic, status);
}

}  // namespace

bool isValidPushEnvironment(const std::string& name) {
    return name == kPushEnvironmentProduction || name == kPushEnvironmentDevelopment || name == kPushEnvironmentDemo;
}

// Environment "test" and topic "mail" give "kestros.push.enabled.test.mail". Publishers and
// observers must build the name the same way, or they watch different states.
std::string pushTopicStateName(const std::string& environment, const std::string& topic) {
    return "kestros.push.enabled." + environment + "." + topic;
}

// Created on first use. The caller gets its own reference, so a broker replaced later stays alive
// for those who still hold it.
std::shared_ptr<PushBroker> PushBroker::defaultBroker() {
    std::lock_guard lock(gBrokerMutex);
    if (!gBroker) gBroker = new std::shared_ptr<PushBroker>(std::make_shared<DistributedBroker>());
    return *gBroker;
}

// Null puts a new distributed broker in place. Connections that already exist keep the broker they
// were created with.
void PushBroker::setDefaultBrokerForTests(std::shared_ptr<PushBroker> broker) {
    std::lock_guard lock(gBrokerMutex);
    if (!gBroker) gBroker = new std::shared_ptr<PushBroker>();
    *gBroker = broker ? std::move(broker) : std::make_shared<DistributedBroker>();
}

std::shared_ptr<PushBroker> PushBroker::createInProcess() { return std::make_shared<InProcessBroker>(); }

bool PushBroker::isConnected() const {
    std::lock_guard lock(stateMutex_);
    return connected_;
}

// Tells receivers only of real changes: setting the same value twice calls nobody the second time.
// They run after the lock is released, so they may call isConnected or remove themselves.
void PushBroker::setConnected(bool connected) {
    std::vector<StateReceiver> receivers;
    {
        std::lock_guard lock(stateMutex_);
        if (connected_ == connected) return;
        connected_ = connected;
        for (const auto& [id, r] : stateReceivers_) receivers.push_back(r);
    }
    for (const auto& r : receivers) r(connected);
}

// State and token receivers draw their ids from one counter, so an id belongs to one of the two
// lists only and must be removed with the matching method.
PushBroker::ReceiverId PushBroker::addStateReceiver(StateReceiver receiver) {
    std::lock_guard lock(stateMutex_);
    stateReceivers_.emplace_back(++nextStateReceiver_, std::move(receiver));
    return nextStateReceiver_;
}

// An unknown id, or one removed before, leaves the list as it is.
void PushBroker::removeStateReceiver(ReceiverId id) {
    std::lock_guard lock(stateMutex_);
    std::erase_if(stateReceivers_, [id](const auto& e) { return e.first == id; });
}

bool PushBroker::issuesPublicTokens() const {
    std::lock_guard lock(stateMutex_);
    return issuesTokens_;
}

// Works like setConnected, but for the second list: connections wait on it to receive their first
// public token.
void PushBroker::setIssuesPublicTokens(bool issues) {
    std::vector<StateReceiver> receivers;
    {
        std::lock_guard lock(stateMutex_);
        if (issuesTokens_ == issues) return;
        issuesTokens_ = issues;
        for (const auto& [id, r] : tokenReceivers_) receivers.push_back(r);
    }
    for (const auto& r : receivers) r(issues);
}

PushBroker::ReceiverId PushBroker::addTokenReceiver(StateReceiver receiver) {
    std::lock_guard lock(stateMutex_);
    tokenReceivers_.emplace_back(++nextStateReceiver_, std::move(receiver));
    return nextStateReceiver_;
}

void PushBroker::removeTokenReceiver(ReceiverId id) {
    std::lock_guard lock(stateMutex_);
    std::erase_if(tokenReceivers_, [id](const auto& e) { return e.first == id; });
}

// Sends through the default broker, so a connection created on a separate in-process broker does
// not see the message. Text that does not decode as JSON returns the decoder's error and nothing
// is sent.
Status sendPushJson(const std::string& topic, const std::string& json, const std::string& environment) {
    if (topic.empty()) return Error(Error::kPosixDomain, EINVAL, "a push topic is required");
    auto value = plist::decodeJson(json);
    if (!value.ok()) return value.error();
    return PushBroker::defaultBroker()->send(environment, PushMessage{topic, *value});
}

std::shared_ptr<PushConnection> PushConnection::create(std::string environment, dispatch::QueuePtr queue,
                                                       std::shared_ptr<PushBroker> broker) {
    return create(std::move(environment), std::string(), std::move(queue), std::move(broker));
}

// Registration happens here and not in the constructor, because the callbacks need a weak pointer
// to an object already owned by a shared_ptr.
std::shared_ptr<PushConnection> PushConnection::create(std::string environment, std::string namedDelegatePort,
                                                       dispatch::QueuePtr queue, std::shared_ptr<PushBroker> broker) {
    if (!broker) broker = PushBroker::defaultBroker();
    auto c = std::shared_ptr<PushConnection>(
        new PushConnection(std::move(environment), std::move(namedDelegatePort), std::move(queue), broker));
    // The broker keeps these callbacks. A strong pointer in them would keep the connection alive
    // for as long as the broker, and the destructor that unregisters them would not run.
    std::weak_ptr<PushConnection> weak = c;
    c->receiver_ = broker->addReceiver([weak](const std::string& env, const PushMessage& m) {
        if (auto self = weak.lock()) self->receive(env, m);
    });
    c->stateReceiver_ = broker->addStateReceiver([weak](bool connected) {
        if (auto self = weak.lock()) self->connectedStatusChanged(connected);
    });
    c->tokenReceiver_ = broker->addTokenReceiver([weak](bool issued) {
        if (auto self = weak.lock()) self->tokensIssued(issued);
    });
    // The current state is read after the token receiver is registered, so a switch made in
    // between is not missed. Hearing of it twice does no harm, since tokensIssued ignores a
    // connection that has its token.
    c->tokensIssued(broker->issuesPublicTokens());
    return c;
}

PushConnection::PushConnection(std::string environment, std::string port, dispatch::QueuePtr queue,
                               std::shared_ptr<PushBroker> broker)
    : environment_(std::move(environment)), port_(std::move(port)), queue_(std::move(queue)), broker_(std::move(broker)) {}

PushConnection::~PushConnection() { shutdown(); }

// Can be called more than once, also by the destructor after an explicit call; only the first call
// does the work.
void PushConnection::shutdown() {
    std::vector<std::string> topics;
    {
        std::lock_guard lock(mutex_);
        // The flag is set before anything is unregistered, so blocks already on the queue see it
        // and a later setEnabledTopics returns early.
        if (std::exchange(shutDown_, true)) return;
        delegate_.reset();
    }
    // Called without mutex_ held, because a callback running at this moment may be waiting for
    // that mutex.
    broker_->removeReceiver(receiver_);
    broker_->removeStateReceiver(stateReceiver_);
    broker_->removeTokenReceiver(tokenReceiver_);
    // Taken before mutex_, in the same order as in setEnabledTopics. It waits for a publication
    // still under way, so the states cleared below are not set again afterwards.
    std::lock_guard publish(publishMutex_);
    {
        std::lock_guard lock(mutex_);
        topics = std::exchange(topics_, {});
    }
    publishTopicStates({}, topics);
}

bool PushConnection::isShutDown() const {
    std::lock_guard lock(mutex_);
    return shutDown_;
}

std::optional<PushToken> PushConnection::publicToken() const {
    std::lock_guard lock(mutex_);
    return publicToken_;
}

// Makes the public token the first time the broker issues tokens. Later calls change nothing, so
// the token stays the same for the life of the connection.
void PushConnection::tokensIssued(bool issued) {
    std::weak_ptr<PushConnectionDelegate> delegate;
    PushToken token;
    {
        std::lock_guard lock(mutex_);
        // The device keeps its token once it has one; holding tokens back only delays a first one.
        if (!issued || publicToken_ || shutDown_) return;
        publicToken_ = randomToken();
        token = *publicToken_;
        delegate = delegate_;
    }
    // Shutdown may come between queueing and running, so it is checked again on the queue. The
    // weak pointers keep a waiting block from prolonging the life of connection or delegate.
    queue_->async([weak = weak_from_this(), delegate, token] {
        auto self = weak.lock();
        if (!self || self->isShutDown()) return;
        if (auto d = delegate.lock()) d->didReceivePublicToken(token);
    });
}

// A delegate set after the token was made is told of it here; one set before is told by
// tokensIssued. Both read and write under mutex_, so one of the two tells it, not both.
void PushConnection::setDelegate(std::weak_ptr<PushConnectionDelegate> delegate) {
    std::optional<PushToken> token;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        delegate_ = delegate;
        token = publicToken_;
    }
    if (!token) return;  // told when the service gives one out
    queue_->async([weak = weak_from_this(), delegate, token = *token] {
        auto self = weak.lock();
        if (!self || self->isShutDown()) return;
        if (auto d = delegate.lock()) d->didReceivePublicToken(token);
    });
}

// Replaces the whole list and publishes only the difference. With a and b enabled, a call with b,
// c, c publishes a as disabled and c once as enabled, and leaves the state of b alone.
void PushConnection::setEnabledTopics(std::vector<std::string> topics) {
    // Held until the states are published, so two concurrent calls publish in the same order in
    // which they replaced the list.
    std::lock_guard publish(publishMutex_);
    std::vector<std::string> enabled, disabled;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        for (const auto& t : topics)
            if (std::find(topics_.begin(), topics_.end(), t) == topics_.end() &&
                std::find(enabled.begin(), enabled.end(), t) == enabled.end())
                enabled.push_back(t);
        for (const auto& t : topics_)
            if (std::find(topics.begin(), topics.end(), t) == topics.end()) disabled.push_back(t);
        topics_ = std::move(topics);
    }
    // Published only after the list is in force, so a sender that sees the state is delivered.
    publishTopicStates(enabled, disabled);
}

// Callers hold publishMutex_ but not mutex_, so notify calls do not block incoming messages. The
// state of an enabled topic is the process id, which is never 0, so 0 can mean disabled.
void PushConnection::publishTopicStates(const std::vector<std::string>& enabled,
                                        const std::vector<std::string>& disabled) {
    for (const auto& t : disabled) setTopicState(environment_, t, 0);
    for (const auto& t : enabled) setTopicState(environment_, t, uint64_t(::getpid()));
}

std::vector<std::string> PushConnection::enabledTopics() const {
    std::lock_guard lock(mutex_);
    return topics_;
}

// Each request makes a new token, which is handed to the delegate with its topic and not stored.
// After shutdown there is no delegate left, so a new request goes unanswered.
void PushConnection::requestTokenForTopic(const std::string& topic) {
    std::weak_ptr<PushConnectionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    queue_->async([delegate, topic, token = randomToken()] {
        if (auto d = delegate.lock()) d->didReceiveToken(token, topic);
    });
}

void PushConnection::invalidateTokenForTopic(const std::string&) {
    // Tokens are fresh on every request, so there is nothing held to forget.
}

// Runs on the thread that called setConnected; the delegate hears of the change on the
// connection's queue.
void PushConnection::connectedStatusChanged(bool connected) {
    std::weak_ptr<PushConnectionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    // Like a message, a change queued before the connection is released is not told after it.
    queue_->async([weak = weak_from_this(), delegate, connected] {
        auto self = weak.lock();
        if (!self || self->isShutDown()) return;
        if (auto d = delegate.lock()) d->didChangeConnectedStatus(connected);
    });
}

// Filters on the broker's thread, at arrival. A topic disabled after its message was queued
// therefore still gets that message, while one enabled a moment later does not.
void PushConnection::receive(const std::string& environment, const PushMessage& message) {
    std::weak_ptr<PushConnectionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // Environment and topic must match exactly; anything else is dropped without a log entry.
        if (environment != environment_) return;
        if (std::find(topics_.begin(), topics_.end(), message.topic) == topics_.end()) return;
        delegate = delegate_;
    }
    // A message queued before the connection is released is not delivered after it.
    queue_->async([weak = weak_from_this(), delegate, message] {
        auto self = weak.lock();
        if (!self || self->isShutDown()) return;
        if (auto d = delegate.lock()) d->didReceiveIncomingMessage(message);
    });
}

}  // namespace kestros::net
