#pragma once

// The platform push service as a client sees it: a connection created for an environment and a
// queue, a whole list of enabled topics, a token per requested topic and the messages posted on
// enabled topics. Every delegate callback runs on the connection's queue.
//
// Messages come from a push broker. The default broker rides on the distributed notifications of
// the device root, so `kestrosctl push send` in another process reaches every connection; tests
// install an in-process broker instead.
//
// Each enabled topic is also published as the state of a named notification (pushTopicStateName),
// so another process can tell when a message on it will be delivered: the state is the pid of the
// process whose connection enabled it, 0 once no longer enabled, and every change is posted.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::net {

inline constexpr const char* kPushEnvironmentProduction = "production";
inline constexpr const char* kPushEnvironmentDevelopment = "development";
// A further environment the service offers, for demonstration devices.
inline constexpr const char* kPushEnvironmentDemo = "demo";

// Whether the push service knows an environment of that name (servers may name one).
bool isValidPushEnvironment(const std::string& name);

using PushToken = std::vector<uint8_t>;

struct PushMessage {
    std::string topic;
    plist::Value userInfo;  // whatever the sender posted, not necessarily a dictionary
};

// Carries messages between senders and connections.
class PushBroker {
public:
    using Receiver = std::function<void(const std::string& environment, const PushMessage&)>;
    using ReceiverId = uint64_t;

    virtual ~PushBroker() = default;
    virtual Status send(const std::string& environment, const PushMessage& message) = 0;
    virtual ReceiverId addReceiver(Receiver receiver) = 0;
    virtual void removeReceiver(ReceiverId id) = 0;

    // The broker new connections use: the distributed one unless a test installed another.
    static std::shared_ptr<PushBroker> defaultBroker();
    static void setDefaultBrokerForTests(std::shared_ptr<PushBroker> broker);
    // Delivers on the sending thread to this process's receivers only.
    static std::shared_ptr<PushBroker> createInProcess();

    // Whether the push service is reachable through this broker. It is, until the simulated
    // service is taken down; every connection on the broker hears each change.
    bool isConnected() const;
    void setConnected(bool connected);
    using StateReceiver = std::function<void(bool connected)>;
    ReceiverId addStateReceiver(StateReceiver receiver);
    void removeStateReceiver(ReceiverId id);

    // Whether the service hands out public tokens. It does, until a test holds them back: a
    // connection made meanwhile has no public token until they are given out again, and then its
    // delegate is told.
    bool issuesPublicTokens() const;
    void setIssuesPublicTokens(bool issues);
    ReceiverId addTokenReceiver(StateReceiver receiver);
    void removeTokenReceiver(ReceiverId id);

private:
    mutable std::mutex stateMutex_;
    bool connected_ = true;
    bool issuesTokens_ = true;
    ReceiverId nextStateReceiver_ = 0;
    std::vector<std::pair<ReceiverId, StateReceiver>> stateReceivers_;
    std::vector<std::pair<ReceiverId, StateReceiver>> tokenReceivers_;
};

// "kestros.push.enabled.<environment>.<topic>": the named notification publishing the topic's state.
std::string pushTopicStateName(const std::string& environment, const std::string& topic);

// Sends a JSON text on a topic through the default broker (what `kestrosctl push send` does).
Status sendPushJson(const std::string& topic, const std::string& json,
                    const std::string& environment = kPushEnvironmentProduction);

class PushConnectionDelegate {
public:
    virtual ~PushConnectionDelegate() = default;
    virtual void didReceivePublicToken(const PushToken& token) = 0;
    virtual void didReceiveToken(const PushToken& token, const std::string& topic) = 0;
    virtual void didReceiveIncomingMessage(const PushMessage& message) = 0;
    // The connection came to reach the push service, or lost it.
    virtual void didChangeConnectedStatus(bool connected) {}
};

class PushConnection : public std::enable_shared_from_this<PushConnection> {
public:
    static std::shared_ptr<PushConnection> create(std::string environment, dispatch::QueuePtr queue,
                                                  std::shared_ptr<PushBroker> broker = nullptr);
    // The same for a daemon that the push service may launch for a message: the delegate port is
    // the name under which the service reaches it.
    static std::shared_ptr<PushConnection> create(std::string environment, std::string namedDelegatePort,
                                                  dispatch::QueuePtr queue,
                                                  std::shared_ptr<PushBroker> broker = nullptr);
    ~PushConnection();
    PushConnection(const PushConnection&) = delete;
    PushConnection& operator=(const PushConnection&) = delete;

    // Held weakly; the public token is delivered once a delegate is set.
    void setDelegate(std::weak_ptr<PushConnectionDelegate> delegate);
    void setEnabledTopics(std::vector<std::string> topics);
    // A fresh token for the topic, delivered to the delegate; invalidating forgets it.
    void requestTokenForTopic(const std::string& topic);
    void invalidateTokenForTopic(const std::string& topic);

    // Detaches the delegate and stops all delivery for good; the connection's topics are no longer
    // enabled. Releasing the connection does the same.
    void shutdown();

    // The device's token on this connection, none until the service gave one out. Each delegate
    // that is set is handed it once, as soon as both are there.
    std::optional<PushToken> publicToken() const;

    const std::string& environment() const { return environment_; }
    const std::string& namedDelegatePort() const { return port_; }
    // Whether the connection reaches the push service (its broker's state); each change is told
    // to the delegate.
    bool isConnected() const { return broker_->isConnected(); }
    std::vector<std::string> enabledTopics() const;

private:
    PushConnection(std::string environment, std::string port, dispatch::QueuePtr queue,
                   std::shared_ptr<PushBroker> broker);
    void tokensIssued(bool issued);
    bool isShutDown() const;
    void receive(const std::string& environment, const PushMessage& message);
    void connectedStatusChanged(bool connected);
    void publishTopicStates(const std::vector<std::string>& enabled, const std::vector<std::string>& disabled);

    const std::string environment_;
    const std::string port_;
    const dispatch::QueuePtr queue_;
    const std::shared_ptr<PushBroker> broker_;
    PushBroker::ReceiverId receiver_ = 0;
    PushBroker::ReceiverId stateReceiver_ = 0;
    PushBroker::ReceiverId tokenReceiver_ = 0;
    mutable std::mutex mutex_;
    std::optional<PushToken> publicToken_;
    bool shutDown_ = false;
    // Held across a whole topic change so the published states follow the order of the changes.
    std::mutex publishMutex_;
    std::weak_ptr<PushConnectionDelegate> delegate_;
    std::vector<std::string> topics_;
};

}  // namespace kestros::net
